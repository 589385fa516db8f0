/*
 * Holds the one constexpr table of what each listed key writes, sounds and shows, and the lookups
 * over it. Rows are built at compile time, partly through pitchKey, which takes the glyph, sample
 * and token from the pitch. A 256-entry index built from the rows maps a code straight to its row,
 * and a static_assert ties the button count to KeyTable::kButtonCount. Every lookup goes through
 * find, so an unlisted code gets Space's button, sample 0 and empty text.
 */
#include "input/keyboard/key_table.h"

#include "input/glyphs/glyph_set.h"
#include "notation/alphabet.h"

#include <array>

namespace tonmiro::input {

namespace {

using notation::Register;

// A note key writes its pitch's token, sounds the pitch's sample and shows the pitch's picture,
// all as the alphabet and the glyph set give them for (register, degree).
constexpr KeyRow pitchKey(KeyCode code, std::u16string_view button, int left, int top, int width, int height,
                          std::u16string_view caption, notation::Pitch pitch) {
    // The face is always Picture. glyphIndex, sample and text all come from the same pitch value,
    // so the key's picture, sound and written token are chosen by that one value.
    return {code,
            button,
            left,
            top,
            width,
            height,
            KeyFace::Picture,
            caption,
            GlyphSet::pitchIndex(pitch),
            notation::sampleOf(pitch),
            notation::tokenOf(pitch)};
}

// The dashes the Shift keys write.
template <std::size_t N> constexpr std::array<char, 2 * N> dashRun() {
    // Fills 2N bytes by alternating kDash's first two bytes, so the run is kDash's two bytes
    // written N times. For N = 3 that gives six bytes.
    std::array<char, 2 * N> run{};
    for (std::size_t i = 0; i < run.size(); ++i)
        run[i] = notation::kDash[i % 2];
    return run;
}
// These arrays have static storage at namespace scope, so the string_views made from them in kRows
// stay valid for the whole program.
constexpr auto kThreeDashes = dashRun<3>();
constexpr auto kFourDashes = dashRun<4>();

// The view spans all N bytes with no terminator; the text is later read by length through
// KeyRow::gbkText.
template <std::size_t N> constexpr std::string_view view(const std::array<char, N>& bytes) {
    return {bytes.data(), N};
}

// Each row gives what is the key's own: its code, its button (name, place, size, face, caption)
// and the pitch or mark it enters; the keypad digits write their ASCII digit.
constexpr KeyRow kRows[] = {
    {KeyCode(8), u"按键8", 342, 9, 41, 39, KeyFace::BoldCaption, u"←  Back", -1, 0, ""},
    {KeyCode(9), u"按键9", 4, 49, 41, 39, KeyFace::BoldCaption, u"Tab", -1, 0, ""},
    {KeyCode(13), u"按键13", 336, 89, 47, 39, KeyFace::BoldCaption, u"Enter", -1, 0, ""},
    {KeyCode(32), u"按键32", 106, 169, 160, 29, KeyFace::BoldCaption, u"—", -1, 0, notation::kDash},
    {KeyCode(39), u"按键39", 310, 89, 26, 39, KeyFace::Caption, u"\" '", -1, 0, ""},
    pitchKey(KeyCode(44), u"按键44", 248, 129, 26, 39, u"< ,\n⒍", {Register::Low, 6}),
    {KeyCode(45), u"按键45", 290, 9, 26, 39, KeyFace::Caption, u"－-", -1, 0, ""},
    pitchKey(KeyCode(46), u"按键46", 274, 129, 26, 39, u"> .\n⒎", {Register::Low, 7}),
    {KeyCode(47), u"按键47", 300, 129, 23, 39, KeyFace::Caption, u"? /", -1, 0, ""},
    {KeyCode(48), u"按键48", 264, 9, 26, 39, KeyFace::Caption, u") 0", -1, 0, ""},
    pitchKey(KeyCode(49), u"按键49", 30, 9, 26, 39, u"! 1\n⑾", {Register::SuperHigh, 1}),
    pitchKey(KeyCode(50), u"按键50", 56, 9, 26, 39, u"@ 2\n⑿", {Register::SuperHigh, 2}),
    pitchKey(KeyCode(51), u"按键51", 82, 9, 26, 39, u"# 3\n⒀", {Register::SuperHigh, 3}),
    pitchKey(KeyCode(52), u"按键52", 108, 9, 26, 39, u"$ 4\n⒁", {Register::SuperHigh, 4}),
    {KeyCode(53), u"按键53", 134, 9, 26, 39, KeyFace::Caption, u"% 5", -1, 0, ""},
    {KeyCode(54), u"按键54", 160, 9, 26, 39, KeyFace::Caption, u"^ 6", -1, 0, ""},
    pitchKey(KeyCode(55), u"按键55", 186, 9, 26, 39, u"& 7\n⒂", {Register::SuperHigh, 5}),
    {KeyCode(56), u"按键56", 212, 9, 26, 39, KeyFace::Caption, u"* 8", -1, 0, ""},
    {KeyCode(57), u"按键57", 238, 9, 26, 39, KeyFace::Caption, u"( 9", -1, 0, ""},
    {KeyCode(59), u"按键59", 284, 89, 26, 39, KeyFace::Caption, u": ;", -1, 0, ""},
    {KeyCode(61), u"按键61", 316, 9, 26, 39, KeyFace::Caption, u"+ =", -1, 0, ""},
    {KeyCode(91), u"按键91", 305, 49, 26, 39, KeyFace::Caption, u"{ [", -1, 0, ""},
    {KeyCode(92), u"按键92", 357, 49, 26, 39, KeyFace::Caption, u"| \\", -1, 0, ""},
    {KeyCode(93), u"按键93", 331, 49, 26, 39, KeyFace::Caption, u"} ]", -1, 0, ""},
    {KeyCode(96), u"按键96", 4, 9, 26, 39, KeyFace::Caption, u"~  `", -1, 0, ""},
    pitchKey(KeyCode(97), u"按键97", 50, 89, 26, 39, u"A\n①", {Register::Middle, 1}),
    {KeyCode(98), u"按键98", 170, 129, 26, 39, KeyFace::Caption, u"B", -1, 0, ""},
    pitchKey(KeyCode(99), u"按键99", 118, 129, 26, 39, u"C\n⒊", {Register::Low, 3}),
    pitchKey(KeyCode(100), u"按键100", 102, 89, 26, 39, u"D\n③", {Register::Middle, 3}),
    pitchKey(KeyCode(101), u"按键101", 97, 49, 26, 39, u"E\n⑶", {Register::High, 3}),
    pitchKey(KeyCode(102), u"按键102", 128, 89, 26, 39, u"F\n④", {Register::Middle, 4}),
    {KeyCode(103), u"按键103", 154, 89, 26, 39, KeyFace::Caption, u"G\n ０", -1, 0, notation::kRest},
    {KeyCode(104), u"按键104", 180, 89, 26, 39, KeyFace::Picture, u"H\n·", GlyphSet::kCentreDotIndex, 0,
     notation::kDot},
    pitchKey(KeyCode(105), u"按键105", 227, 49, 26, 39, u"I\n⑹", {Register::High, 6}),
    pitchKey(KeyCode(106), u"按键106", 206, 89, 26, 39, u"J\n⑤", {Register::Middle, 5}),
    pitchKey(KeyCode(107), u"按键107", 232, 89, 26, 39, u"K\n⑥", {Register::Middle, 6}),
    pitchKey(KeyCode(108), u"按键108", 258, 89, 26, 39, u"L\n⑦", {Register::Middle, 7}),
    pitchKey(KeyCode(109), u"按键109", 222, 129, 26, 39, u"M\n⒌", {Register::Low, 5}),
    {KeyCode(110), u"按键110", 196, 129, 26, 39, KeyFace::Caption, u"N", -1, 0, ""},
    pitchKey(KeyCode(111), u"按键111", 253, 49, 26, 39, u"O\n⑺", {Register::High, 7}),
    {KeyCode(112), u"按键112", 279, 49, 26, 39, KeyFace::Caption, u"P", -1, 0, ""},
    pitchKey(KeyCode(113), u"按键113", 45, 49, 26, 39, u"Q\n⑴", {Register::High, 1}),
    pitchKey(KeyCode(114), u"按键114", 123, 49, 26, 39, u"R\n⑷", {Register::High, 4}),
    pitchKey(KeyCode(115), u"按键115", 76, 89, 26, 39, u"S\n②", {Register::Middle, 2}),
    {KeyCode(116), u"按键116", 149, 49, 26, 39, KeyFace::Caption, u"T", -1, 0, ""},
    pitchKey(KeyCode(117), u"按键117", 201, 49, 26, 39, u"U\n⑸", {Register::High, 5}),
    pitchKey(KeyCode(118), u"按键118", 144, 129, 26, 39, u"V\n⒋", {Register::Low, 4}),
    pitchKey(KeyCode(119), u"按键119", 71, 49, 26, 39, u"W\n⑵", {Register::High, 2}),
    pitchKey(KeyCode(120), u"按键120", 92, 129, 26, 39, u"X\n⒉", {Register::Low, 2}),
    {KeyCode(121), u"按键121", 175, 49, 26, 39, KeyFace::Caption, u"Y", -1, 0, ""},
    pitchKey(KeyCode(122), u"按键122", 66, 129, 26, 39, u"Z\n⒈", {Register::Low, 1}),
    {KeyCode(128), u"按键128", 4, 129, 62, 39, KeyFace::BoldCaption, u"———", -1, 0, view(kThreeDashes)},
    {KeyCode(129), u"按键129", 323, 129, 60, 39, KeyFace::BoldCaption, u"————", -1, 0, view(kFourDashes)},
    {KeyCode(130), u"按键130", 4, 169, 36, 29, KeyFace::BoldCaption, u"Ctrl", -1, 0, ""},
    {KeyCode(131), u"按键131", 347, 169, 36, 29, KeyFace::BoldCaption, u"Ctrl", -1, 0, ""},
    {KeyCode(132), u"按键132", 73, 169, 33, 29, KeyFace::BoldCaption, u"Alt", -1, 0, ""},
    {KeyCode(133), u"按键133", 267, 169, 33, 29, KeyFace::BoldCaption, u"Alt", -1, 0, ""},
    {KeyCode(162), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "0"},
    {KeyCode(163), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "1"},
    {KeyCode(164), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "2"},
    {KeyCode(165), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "3"},
    {KeyCode(166), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "4"},
    {KeyCode(167), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "5"},
    {KeyCode(168), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "6"},
    {KeyCode(169), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "7"},
    {KeyCode(170), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "8"},
    {KeyCode(171), u"按键32", 0, 0, 0, 0, KeyFace::None, u"", -1, 0, "9"},
    {KeyCode(173), u"按键173", 4, 89, 46, 39, KeyFace::BoldCaption, u"Caps Lock", -1, 0, ""},
};

// 0xFF marks a code with no row. It can never be a real row position, because the table has far
// fewer than 255 rows.
constexpr quint8 kNoRow = 0xFF;
// Built at compile time: every slot starts as kNoRow, then each row writes its position under its
// code. A code listed twice would keep its later row. KeyCode is a quint8, so every code fits the
// 256 slots.
constexpr auto kIndex = [] {
    std::array<quint8, 256> index{};
    index.fill(kNoRow);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        index[toInt(kRows[i].code)] = static_cast<quint8>(i);
    }
    return index;
}();

// Counts the rows whose face is not None, which are exactly the keys that get a button; the ten
// keypad digit rows are not counted.
constexpr int countButtons() {
    int n = 0;
    for (const KeyRow& row : kRows) {
        n += row.face != KeyFace::None ? 1 : 0;
    }
    return n;
}
// Adding or removing a buttoned row without changing kButtonCount stops the build here. The 68
// rows less the 10 keypad digits give 58.
static_assert(countButtons() == KeyTable::kButtonCount);

} // namespace

// The array converts to a span over all its rows; the span points at static data, so it stays
// valid.
std::span<const KeyRow> KeyTable::rows() {
    return kRows;
}

const KeyRow* KeyTable::find(KeyCode code) {
    // The lookup takes constant time. For example, code 97 reads the slot holding its row's
    // position, while 27 (Esc, not listed) reads kNoRow and gives nullptr.
    const quint8 i = kIndex[toInt(code)];
    return i == kNoRow ? nullptr : &kRows[i];
}

KeyCode KeyTable::buttonOf(KeyCode code) {
    const KeyRow* row = find(code);
    // Keypad digits have rows but face None, so they fall back to Space just as unlisted keys do:
    // code 162 gives 32.
    return (row != nullptr && row->face != KeyFace::None) ? code : KeyCode::Space;
}

QStringView KeyTable::buttonName(KeyCode code) {
    // find is never null here, because buttonOf returns either a code whose row has a button or
    // Space, whose row is listed.
    return find(buttonOf(code))->buttonName();
}

int KeyTable::sampleOf(KeyCode code) {
    const KeyRow* row = find(code);
    // Unlisted keys and rows without a sample both give 0, which the handler takes as no sound.
    return row != nullptr ? row->sample : 0;
}

QByteArrayView KeyTable::textOf(KeyCode code) {
    const KeyRow* row = find(code);
    // An unlisted key gives an empty view. So does a listed row with empty text, such as Tab.
    return row != nullptr ? row->gbkText() : QByteArrayView();
}

} // namespace tonmiro::input

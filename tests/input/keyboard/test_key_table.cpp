#include "input/keyboard/key_table.h"
#include "notation/alphabet.h"
#include "notation/gbk_codec.h"
#include "tests/support/test_registry.h"

#include <QSet>
#include <QTest>

#include <algorithm>

namespace tonmiro::input::tests {

class KeyTableTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsFormTheKeyboard();
    void sampleKeysWriteTheirSamplesToken();
    void picturesShowTheWrittenNote();
    void keysEnterTheirNotes_data();
    void keysEnterTheirNotes();
    void keysWithoutAButtonShowOnTheSpaceBar_data();
    void keysWithoutAButtonShowOnTheSpaceBar();
};

// The 58 buttons: named after their code, in one of the five rows, inside 分组框1 and never
// overlapping (which catches a mistyped place or size).
void KeyTableTest::buttonsFormTheKeyboard() {
    QList<const KeyRow*> buttons;
    int previous = -1;
    for (const KeyRow& row : KeyTable::rows()) {
        QVERIFY2(toInt(row.code) > previous, "rows in ascending code order");
        previous = toInt(row.code);
        if (row.face != KeyFace::None) {
            buttons << &row;
        }
    }
    QCOMPARE(buttons.size(), KeyTable::kButtonCount);
    const QRect group(0, 0, 387, 201);
    for (const KeyRow* row : buttons) {
        const QRect r = row->geometry();
        QCOMPARE(row->buttonName(), QStringLiteral("按键%1").arg(toInt(row->code)));
        QVERIFY2(group.contains(r), qPrintable(row->buttonName().toString()));
        const bool lowRow = r.top() == 169 && r.height() == 29;
        const bool upperRows = QList<int>{9, 49, 89, 129}.contains(r.top()) && r.height() == 39;
        QVERIFY2(lowRow || upperRows, qPrintable(row->buttonName().toString()));
        for (const KeyRow* other : buttons) {
            if (other != row) {
                QVERIFY2(
                    !r.intersects(other->geometry()),
                    qPrintable(QStringLiteral("%1 overlaps %2").arg(row->buttonName(), other->buttonName())));
            }
        }
    }
}

// The sample of a key is always the sample of the token it writes, and the 26 keys with a
// sample cover S01 to S26 once each.
void KeyTableTest::sampleKeysWriteTheirSamplesToken() {
    QSet<int> samples;
    for (const KeyRow& row : KeyTable::rows()) {
        const QByteArray text = row.gbkText().toByteArray();
        if (row.sample == 0) {
            QCOMPARE(notation::sampleOf(text), 0);
            continue;
        }
        QCOMPARE(text.size(), 2);
        QCOMPARE(notation::lookupToken(text).sample, row.sample);
        samples.insert(row.sample);
    }
    QCOMPARE(samples.size(), notation::kSampleCount);
    QCOMPARE(*std::min_element(samples.begin(), samples.end()), 1);
    QCOMPARE(*std::max_element(samples.begin(), samples.end()), notation::kSampleCount);
}

// A picture key's glyph (7 * register + degree of group 1) is the note it writes; H's is the
// centre dot.
void KeyTableTest::picturesShowTheWrittenNote() {
    int pictures = 0;
    for (const KeyRow& row : KeyTable::rows()) {
        if (row.face != KeyFace::Picture) {
            QCOMPARE(row.glyphIndex, -1);
            continue;
        }
        ++pictures;
        const QByteArray text = row.gbkText().toByteArray();
        if (row.glyphIndex == 36) {
            QCOMPARE(text, QByteArray(notation::kDot));
            continue;
        }
        const int reg = (row.glyphIndex - 1) / 7;
        const int degree = (row.glyphIndex - 1) % 7 + 1;
        QVERIFY(reg >= 1 && reg <= 4);
        QCOMPARE(
            text,
            QByteArrayView(notation::tokenOf({static_cast<notation::Register>(reg), degree})).toByteArray());
        // The hidden caption: the key's legend, a line break, the note glyph.
        QCOMPARE(row.captionText().count(u'\n'), 1);
    }
    QCOMPARE(pictures, 27);
}

// Every key that enters something, as the user sees it: the text written as the characters on
// screen (encoded by the GBK codec, not by the alphabet), the sample and the glyph picture of
// group 1. Catches a key given the wrong pitch, and a wrong byte, sample or picture for it.
void KeyTableTest::keysEnterTheirNotes_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("picture"); // -1: a caption
    const struct {
        int code;
        const char16_t* text;
        int sample;
        int picture;
    } keys[] = {
        {122, u"⒈", 1, 8},   {120, u"⒉", 2, 9},    {99, u"⒊", 3, 10},     {118, u"⒋", 4, 11},
        {109, u"⒌", 5, 12},  {44, u"⒍", 6, 13},    {46, u"⒎", 7, 14},     {97, u"①", 8, 15},
        {115, u"②", 9, 16},  {100, u"③", 10, 17},  {102, u"④", 11, 18},   {106, u"⑤", 12, 19},
        {107, u"⑥", 13, 20}, {108, u"⑦", 14, 21},  {113, u"⑴", 15, 22},   {119, u"⑵", 16, 23},
        {101, u"⑶", 17, 24}, {114, u"⑷", 18, 25},  {117, u"⑸", 19, 26},   {105, u"⑹", 20, 27},
        {111, u"⑺", 21, 28}, {49, u"⑾", 22, 29},   {50, u"⑿", 23, 30},    {51, u"⒀", 24, 31},
        {52, u"⒁", 25, 32},  {55, u"⒂", 26, 33},   {104, u"·", 0, 36},    {103, u"０", 0, -1},
        {32, u"—", 0, -1},   {128, u"———", 0, -1}, {129, u"————", 0, -1}, {162, u"0", 0, -1},
        {167, u"5", 0, -1},  {171, u"9", 0, -1},
    };
    for (const auto& key : keys) {
        QTest::addRow("%d %s", key.code, qPrintable(QString::fromUtf16(key.text)))
            << key.code << QString::fromUtf16(key.text) << key.sample << key.picture;
    }
}

void KeyTableTest::keysEnterTheirNotes() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, sample);
    QFETCH(int, picture);
    const KeyRow* row = KeyTable::find(KeyCode(code));
    QVERIFY(row);
    QCOMPARE(row->gbkText().toByteArray().toHex(' '), gbk::encode(text).toHex(' '));
    QCOMPARE(row->sample, sample);
    QCOMPARE(KeyTable::sampleOf(KeyCode(code)), sample);
    QCOMPARE(row->glyphIndex, picture);
    if (picture != -1) {
        QCOMPARE(row->face, KeyFace::Picture);
        // The hidden caption's second line is the note glyph.
        QCOMPARE(row->captionText().toString().section(u'\n', 1), text);
    }
}

void KeyTableTest::keysWithoutAButtonShowOnTheSpaceBar_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("keypad 0") << 162 << 32 << QByteArray("0");
    QTest::newRow("keypad 9") << 171 << 32 << QByteArray("9");
    QTest::newRow("Esc") << 27 << 32 << QByteArray();
    QTest::newRow("F1") << 138 << 32 << QByteArray();
    QTest::newRow("Up") << 136 << 32 << QByteArray();
    QTest::newRow("keypad Enter") << 160 << 32 << QByteArray();
    QTest::newRow("Num Lock") << 172 << 32 << QByteArray();
    QTest::newRow("Caps Lock has its own") << 173 << 173 << QByteArray();
    QTest::newRow("Space itself") << 32 << 32 << QByteArray(notation::kDash);
    QTest::newRow("Right Ctrl has its own") << 131 << 131 << QByteArray();
}

void KeyTableTest::keysWithoutAButtonShowOnTheSpaceBar() {
    QFETCH(int, code);
    QFETCH(int, button);
    QFETCH(QByteArray, text);
    const auto key = static_cast<KeyCode>(code);
    QCOMPARE(toInt(KeyTable::buttonOf(key)), button);
    QCOMPARE(KeyTable::buttonName(key), QStringLiteral("按键%1").arg(button));
    QCOMPARE(KeyTable::textOf(key).toByteArray(), text);
    QCOMPARE(KeyTable::sampleOf(key), 0);
}

TONMIRO_TEST_CLASS(KeyTableTest)

} // namespace tonmiro::input::tests

#include "test_key_table.moc"

#include "input/keyboard/scan_codes.h"

#include <QKeyEvent>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>

namespace tonmiro::input {

namespace {

struct ScanCodeKey {
    quint16 scanCode;
    KeyCode code;
};

// PC set-1 scan codes 0x01..0x58 of the keys that send no 0xE0 prefix. Linux evdev codes 1..88
// are the same numbers, so the table serves both platforms.
constexpr ScanCodeKey kSet1Keys[] = {
    {0x01, KeyCode::Esc},          {0x02, digitKey(1)},
    {0x03, digitKey(2)},           {0x04, digitKey(3)},
    {0x05, digitKey(4)},           {0x06, digitKey(5)},
    {0x07, digitKey(6)},           {0x08, digitKey(7)},
    {0x09, digitKey(8)},           {0x0A, digitKey(9)},
    {0x0B, digitKey(0)},           {0x0C, KeyCode::Minus},
    {0x0D, KeyCode::Equals},       {0x0E, KeyCode::Backspace},
    {0x0F, KeyCode::Tab},          {0x10, letterKey('Q')},
    {0x11, letterKey('W')},        {0x12, letterKey('E')},
    {0x13, letterKey('R')},        {0x14, letterKey('T')},
    {0x15, letterKey('Y')},        {0x16, letterKey('U')},
    {0x17, letterKey('I')},        {0x18, letterKey('O')},
    {0x19, letterKey('P')},        {0x1A, KeyCode::LeftBracket},
    {0x1B, KeyCode::RightBracket}, {0x1C, KeyCode::Enter},
    {0x1D, KeyCode::LeftCtrl},     {0x1E, letterKey('A')},
    {0x1F, letterKey('S')},        {0x20, letterKey('D')},
    {0x21, letterKey('F')},        {0x22, letterKey('G')},
    {0x23, letterKey('H')},        {0x24, letterKey('J')},
    {0x25, letterKey('K')},        {0x26, letterKey('L')},
    {0x27, KeyCode::Semicolon},    {0x28, KeyCode::Apostrophe},
    {0x29, KeyCode::Grave},        {0x2A, KeyCode::LeftShift},
    {0x2B, KeyCode::Backslash},    {0x2C, letterKey('Z')},
    {0x2D, letterKey('X')},        {0x2E, letterKey('C')},
    {0x2F, letterKey('V')},        {0x30, letterKey('B')},
    {0x31, letterKey('N')},        {0x32, letterKey('M')},
    {0x33, KeyCode::Comma},        {0x34, KeyCode::FullStop},
    {0x35, KeyCode::Slash},        {0x36, KeyCode::RightShift},
    {0x37, KeyCode::KeypadStar},   {0x38, KeyCode::LeftAlt},
    {0x39, KeyCode::Space},        {0x3A, KeyCode::CapsLock},
    {0x3B, functionKey(1)},        {0x3C, functionKey(2)},
    {0x3D, functionKey(3)},        {0x3E, functionKey(4)},
    {0x3F, functionKey(5)},        {0x40, functionKey(6)},
    {0x41, functionKey(7)},        {0x42, functionKey(8)},
    {0x43, functionKey(9)},        {0x44, functionKey(10)},
    {0x45, KeyCode::NumLock}, // evdev; on Windows this code without the extended flag is Pause
    {0x46, KeyCode::ScrollLock},   {0x47, keypadDigitKey(7)},
    {0x48, keypadDigitKey(8)},     {0x49, keypadDigitKey(9)},
    {0x4A, KeyCode::KeypadMinus},  {0x4B, keypadDigitKey(4)},
    {0x4C, keypadDigitKey(5)},     {0x4D, keypadDigitKey(6)},
    {0x4E, KeyCode::KeypadPlus},   {0x4F, keypadDigitKey(1)},
    {0x50, keypadDigitKey(2)},     {0x51, keypadDigitKey(3)},
    {0x52, keypadDigitKey(0)},     {0x53, KeyCode::KeypadFullStop},
    {0x57, functionKey(11)},       {0x58, functionKey(12)},
};

// Linux evdev codes of the keys that set 1 sends with an 0xE0 prefix.
constexpr ScanCodeKey kEvdevExtendedKeys[] = {
    {96, KeyCode::KeypadEnter}, {97, KeyCode::RightCtrl}, {98, KeyCode::KeypadSlash},
    {99, KeyCode::PrintScreen}, // KEY_SYSRQ
    {100, KeyCode::RightAlt},   {102, KeyCode::Home},     {103, KeyCode::Up},
    {104, KeyCode::PageUp},     {105, KeyCode::Left},     {106, KeyCode::Right},
    {107, KeyCode::End},        {108, KeyCode::Down},     {109, KeyCode::PageDown},
    {110, KeyCode::Insert},     {111, KeyCode::Delete},
};

// PC set-1 scan codes that follow an 0xE0 prefix. Those left out are the Windows keys, the menu
// key, media keys, and the fake Shift (E0 2A) that some keyboards send around Print Screen and
// the arrows.
constexpr ScanCodeKey kSet1ExtendedKeys[] = {
    {0x1C, KeyCode::KeypadEnter}, {0x1D, KeyCode::RightCtrl}, {0x35, KeyCode::KeypadSlash},
    {0x37, KeyCode::PrintScreen}, {0x38, KeyCode::RightAlt},  {0x45, KeyCode::NumLock},
    {0x47, KeyCode::Home},        {0x48, KeyCode::Up},        {0x49, KeyCode::PageUp},
    {0x4B, KeyCode::Left},        {0x4D, KeyCode::Right},     {0x4F, KeyCode::End},
    {0x50, KeyCode::Down},        {0x51, KeyCode::PageDown},  {0x52, KeyCode::Insert},
    {0x53, KeyCode::Delete},
};

// The KeyCode of every scan code below Size, built at compile time from lists of pairs; a scan
// code given twice or out of range stops the build.
template <std::size_t Size> class ScanCodeTable {
public:
    constexpr ScanCodeTable(std::initializer_list<std::span<const ScanCodeKey>> lists) {
        for (const std::span<const ScanCodeKey> list : lists) {
            for (const ScanCodeKey& key : list) {
                if (key.scanCode >= Size || m_codes[key.scanCode] != 0) {
                    throw std::logic_error("scan code out of range or given twice");
                }
                m_codes[key.scanCode] = static_cast<quint8>(toInt(key.code));
            }
        }
    }

    std::optional<KeyCode> operator()(quint32 scanCode) const {
        if (scanCode >= Size || m_codes[scanCode] == 0) {
            return std::nullopt;
        }
        return static_cast<KeyCode>(m_codes[scanCode]);
    }

private:
    std::array<quint8, Size> m_codes{};
};

constexpr ScanCodeTable<0x59> kSet1({kSet1Keys});
constexpr ScanCodeTable<112> kEvdev({kSet1Keys, kEvdevExtendedKeys});
constexpr ScanCodeTable<0x54> kSet1Extended({kSet1ExtendedKeys});

struct QtKeyCode {
    int key;
    KeyCode code;
};

// Qt::Key values outside the letters, F keys and US symbols.
constexpr QtKeyCode kQtKeys[] = {
    {Qt::Key_Backspace, KeyCode::Backspace},
    {Qt::Key_Tab, KeyCode::Tab},
    {Qt::Key_Backtab, KeyCode::Tab},
    {Qt::Key_Return, KeyCode::Enter},
    {Qt::Key_Enter, KeyCode::Enter},
    {Qt::Key_Escape, KeyCode::Esc},
    {Qt::Key_Space, KeyCode::Space},
    {Qt::Key_Shift, KeyCode::LeftShift},
    {Qt::Key_Control, KeyCode::LeftCtrl},
    {Qt::Key_Alt, KeyCode::LeftAlt},
    {Qt::Key_AltGr, KeyCode::RightAlt},
    {Qt::Key_Left, KeyCode::Left},
    {Qt::Key_Right, KeyCode::Right},
    {Qt::Key_Up, KeyCode::Up},
    {Qt::Key_Down, KeyCode::Down},
    {Qt::Key_Insert, KeyCode::Insert},
    {Qt::Key_Delete, KeyCode::Delete},
    {Qt::Key_Home, KeyCode::Home},
    {Qt::Key_End, KeyCode::End},
    {Qt::Key_PageUp, KeyCode::PageUp},
    {Qt::Key_PageDown, KeyCode::PageDown},
    {Qt::Key_NumLock, KeyCode::NumLock},
    {Qt::Key_CapsLock, KeyCode::CapsLock},
    {Qt::Key_ScrollLock, KeyCode::ScrollLock},
    {Qt::Key_Print, KeyCode::PrintScreen},
    {Qt::Key_SysReq, KeyCode::PrintScreen},
};

// Qt::Key values of the keypad's keys other than its digits (Qt::KeypadModifier set), with the
// navigation meanings the digit keys have while Num Lock is off.
constexpr QtKeyCode kQtKeypadKeys[] = {
    {Qt::Key_Slash, KeyCode::KeypadSlash},     {Qt::Key_Asterisk, KeyCode::KeypadStar},
    {Qt::Key_Minus, KeyCode::KeypadMinus},     {Qt::Key_Plus, KeyCode::KeypadPlus},
    {Qt::Key_Enter, KeyCode::KeypadEnter},     {Qt::Key_Return, KeyCode::KeypadEnter},
    {Qt::Key_Period, KeyCode::KeypadFullStop}, {Qt::Key_Comma, KeyCode::KeypadFullStop},
    {Qt::Key_Delete, KeyCode::KeypadFullStop}, {Qt::Key_Insert, keypadDigitKey(0)},
    {Qt::Key_End, keypadDigitKey(1)},          {Qt::Key_Down, keypadDigitKey(2)},
    {Qt::Key_PageDown, keypadDigitKey(3)},     {Qt::Key_Left, keypadDigitKey(4)},
    {Qt::Key_Clear, keypadDigitKey(5)},        {Qt::Key_Right, keypadDigitKey(6)},
    {Qt::Key_Home, keypadDigitKey(7)},         {Qt::Key_Up, keypadDigitKey(8)},
    {Qt::Key_PageUp, keypadDigitKey(9)},       {Qt::Key_NumLock, KeyCode::NumLock},
};

std::optional<KeyCode> find(std::span<const QtKeyCode> table, int key) {
    const auto it =
        std::find_if(table.begin(), table.end(), [key](const QtKeyCode& k) { return k.key == key; });
    return it == table.end() ? std::nullopt : std::optional(it->code);
}

// The US symbols that Shift gives, each above the key's own character.
constexpr std::string_view kShiftedUs = "!@#$%^&*()_+{}|:\"<>?~";
constexpr std::string_view kUnshiftedUs = "1234567890-=[]\\;',./`";
static_assert(kShiftedUs.size() == kUnshiftedUs.size());

// A printable ASCII key with a shifted US symbol folded back onto the key's own character.
int unshiftedUs(int key) {
    const auto at = kShiftedUs.find(static_cast<char>(key));
    return at == std::string_view::npos ? key : kUnshiftedUs[at];
}

} // namespace

ScanCodeSet scanCodeSetFor(QStringView platformName) {
    if (platformName == u"xcb" || platformName.startsWith(u"wayland")) {
        return ScanCodeSet::X11;
    }
    if (platformName == u"windows") {
        return ScanCodeSet::Windows;
    }
    return ScanCodeSet::None;
}

std::optional<KeyCode> keyCodeFromX11(quint32 keycode) {
    return keycode < 8 ? std::nullopt : kEvdev(keycode - 8);
}

std::optional<KeyCode> keyCodeFromWindows(quint32 scanCode) {
    // Qt gives bits 16..24 of the message's lParam: the scan code and the extended-key flag as
    // 0x100. Some sources write the extended prefix as 0xE0 in the high byte instead.
    const bool extended = (scanCode & 0x100) != 0 || (scanCode & 0xFF00) == 0xE000;
    const quint32 code = scanCode & 0xFF;
    if (extended) {
        return kSet1Extended(code);
    }
    switch (code) {
    case 0x45:
        return std::nullopt; // Pause
    case 0x54:
        return KeyCode::PrintScreen; // Alt+Print Screen (SysRq)
    default:
        return kSet1(code);
    }
}

std::optional<KeyCode> keyCodeFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            return keypadDigitKey(key - Qt::Key_0);
        }
        if (auto code = find(kQtKeypadKeys, key)) {
            return code;
        }
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return letterKey(static_cast<char>('A' + (key - Qt::Key_A)));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return functionKey(key - Qt::Key_F1 + 1);
    }
    if (key > 0x20 && key < 0x7F) {
        const int base = unshiftedUs(key);
        if (isReportedKeyCode(base)) {
            return static_cast<KeyCode>(base);
        }
        return std::nullopt;
    }
    return find(kQtKeys, key);
}

std::optional<KeyCode> keyCodeOf(const QKeyEvent& event, ScanCodeSet scanCodes) {
    const quint32 scanCode = event.nativeScanCode();
    if (scanCode != 0) {
        switch (scanCodes) {
        case ScanCodeSet::X11:
            return keyCodeFromX11(scanCode);
        case ScanCodeSet::Windows:
            return keyCodeFromWindows(scanCode);
        case ScanCodeSet::None:
            break;
        }
    }
    return keyCodeFromQtKey(event.key(), event.modifiers());
}

} // namespace tonmiro::input

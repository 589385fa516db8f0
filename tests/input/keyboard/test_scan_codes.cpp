/*
 * Tests how the program turns a platform scan code or a Qt::Key into its own KeyCode number. Each
 * `_data` slot fills rows that its paired slot QFETCHes, and every slot compares through codeOr0,
 * so 0 in a row means "no KeyCode". X11 rows use Linux kernel key names plus 8, so they exist only
 * on Linux. everyKeyCodeFromExactlyOneKey uses reverseTable and reportedCodes to check that each
 * scan-code table covers the reported codes once each. The keyCodeOf tests show a nonzero scan
 * code deciding over the Qt::Key, and the Qt::Key being used only when the scan code is 0.
 */
#include "input/keyboard/scan_codes.h"
#include "tests/support/test_registry.h"

#include <QKeyEvent>
#include <QTest>

#ifdef __linux__
#include <linux/input-event-codes.h>
#endif

#include <map>

namespace tonmiro::input::tests {

namespace {

// Turns an absent KeyCode into 0 so rows can hold plain ints; a KeyCode whose toInt is 0 would
// therefore compare equal to "none".
int codeOr0(std::optional<KeyCode> code) {
    return code ? toInt(*code) : 0;
}

// keycode -> KeyCode of every keycode a table maps; fails the test on a code mapped twice.
template <typename Map> std::map<int, int> reverseTable(Map map, quint32 limit) {
    // std::map keeps its keys in ascending order, so the caller's list comes out sorted, like
    // reportedCodes, and can be compared with QCOMPARE directly.
    std::map<int, int> seen; // KeyCode -> scan code
    // Only scan codes below limit are walked: 256 covers every one-byte X11 keycode, 0x200 covers
    // Windows codes with and without the 0x100 extended bit.
    for (quint32 scan = 0; scan < limit; ++scan) {
        if (const auto code = map(scan)) {
            // emplace never overwrites; when inserted is false, it->second is the first scan code
            // that produced this KeyCode.
            const auto [it, inserted] = seen.emplace(toInt(*code), int(scan));
            if (!inserted) {
                qWarning("KeyCode %d from both %#x and %#x", toInt(*code), it->second, scan);
                // An empty map makes the caller's list comparison fail, so a duplicate cannot pass
                // unnoticed.
                return {};
            }
        }
    }
    return seen;
}

QList<int> reportedCodes() {
    QList<int> codes;
    // Walks 0..255 in ascending order, giving a sorted list to match reverseTable's key order.
    for (int code = 0; code < 256; ++code) {
        if (isReportedKeyCode(code)) {
            codes << code;
        }
    }
    return codes;
}

} // namespace

// Which KeyCode a platform's scan code or a Qt::Key names, no widgets involved.
class ScanCodesTest : public QObject {
    Q_OBJECT
private slots:
    void x11Keycodes_data();
    void x11Keycodes();
    void windowsScanCodes_data();
    void windowsScanCodes();
    void everyKeyCodeFromExactlyOneKey();
    void qtKeyFallback_data();
    void qtKeyFallback();
    void scanCodeWinsOverLayoutAndShift();
    void platforms();
};

void ScanCodesTest::x11Keycodes_data() {
    // The kernel's own key names: the XKB keycode is the evdev code + 8.
    QTest::addColumn<int>("evdev");
    QTest::addColumn<int>("code"); // 0: no KeyCode
#ifdef __linux__
    // Printable keys expect the ASCII value of their unshifted character: A 97, 1 49, grave 96,
    // Backspace 8, Enter 13.
    QTest::newRow("A") << KEY_A << 97;
    QTest::newRow("Z") << KEY_Z << 122;
    QTest::newRow("Q") << KEY_Q << 113;
    QTest::newRow("M") << KEY_M << 109;
    QTest::newRow("1") << KEY_1 << 49;
    QTest::newRow("0") << KEY_0 << 48;
    QTest::newRow("Backspace") << KEY_BACKSPACE << 8;
    QTest::newRow("Tab") << KEY_TAB << 9;
    QTest::newRow("Enter") << KEY_ENTER << 13;
    QTest::newRow("Esc") << KEY_ESC << 27;
    QTest::newRow("Space") << KEY_SPACE << 32;
    QTest::newRow("apostrophe") << KEY_APOSTROPHE << 39;
    QTest::newRow("comma") << KEY_COMMA << 44;
    QTest::newRow("minus") << KEY_MINUS << 45;
    QTest::newRow("dot") << KEY_DOT << 46;
    QTest::newRow("slash") << KEY_SLASH << 47;
    QTest::newRow("semicolon") << KEY_SEMICOLON << 59;
    QTest::newRow("equal") << KEY_EQUAL << 61;
    QTest::newRow("left brace") << KEY_LEFTBRACE << 91;
    QTest::newRow("backslash") << KEY_BACKSLASH << 92;
    QTest::newRow("right brace") << KEY_RIGHTBRACE << 93;
    QTest::newRow("grave") << KEY_GRAVE << 96;
    // Modifiers, arrows, function, editing, keypad and lock keys are numbered from 128 up; F1 138
    // to F10 147 and keypad 0 162 to keypad 9 171 run consecutively.
    QTest::newRow("Left Shift") << KEY_LEFTSHIFT << 128;
    QTest::newRow("Right Shift") << KEY_RIGHTSHIFT << 129;
    QTest::newRow("Left Ctrl") << KEY_LEFTCTRL << 130;
    QTest::newRow("Right Ctrl") << KEY_RIGHTCTRL << 131;
    QTest::newRow("Left Alt") << KEY_LEFTALT << 132;
    QTest::newRow("Right Alt") << KEY_RIGHTALT << 133;
    QTest::newRow("Left") << KEY_LEFT << 134;
    QTest::newRow("Right") << KEY_RIGHT << 135;
    QTest::newRow("Up") << KEY_UP << 136;
    QTest::newRow("Down") << KEY_DOWN << 137;
    QTest::newRow("F1") << KEY_F1 << 138;
    QTest::newRow("F10") << KEY_F10 << 147;
    QTest::newRow("F11") << KEY_F11 << 148;
    QTest::newRow("F12") << KEY_F12 << 149;
    QTest::newRow("Insert") << KEY_INSERT << 150;
    QTest::newRow("Delete") << KEY_DELETE << 151;
    QTest::newRow("Home") << KEY_HOME << 152;
    QTest::newRow("End") << KEY_END << 153;
    QTest::newRow("Page Up") << KEY_PAGEUP << 154;
    QTest::newRow("Page Down") << KEY_PAGEDOWN << 155;
    QTest::newRow("keypad slash") << KEY_KPSLASH << 156;
    QTest::newRow("keypad star") << KEY_KPASTERISK << 157;
    QTest::newRow("keypad minus") << KEY_KPMINUS << 158;
    QTest::newRow("keypad plus") << KEY_KPPLUS << 159;
    QTest::newRow("keypad Enter") << KEY_KPENTER << 160;
    QTest::newRow("keypad dot") << KEY_KPDOT << 161;
    QTest::newRow("keypad 0") << KEY_KP0 << 162;
    QTest::newRow("keypad 1") << KEY_KP1 << 163;
    QTest::newRow("keypad 5") << KEY_KP5 << 167;
    QTest::newRow("keypad 9") << KEY_KP9 << 171;
    QTest::newRow("Num Lock") << KEY_NUMLOCK << 172;
    QTest::newRow("Caps Lock") << KEY_CAPSLOCK << 173;
    QTest::newRow("Scroll Lock") << KEY_SCROLLLOCK << 174;
    QTest::newRow("Print Screen") << KEY_SYSRQ << 175;
    // Expected 0: these keys must be left out of the table, not given some other KeyCode.
    QTest::newRow("Windows key") << KEY_LEFTMETA << 0;
    QTest::newRow("menu key") << KEY_COMPOSE << 0;
    QTest::newRow("Pause") << KEY_PAUSE << 0;
    QTest::newRow("ISO key beside Left Shift") << KEY_102ND << 0;
    QTest::newRow("F13, beyond the tables") << KEY_F13 << 0;
#endif
}

void ScanCodesTest::x11Keycodes() {
    QFETCH(int, evdev);
    QFETCH(int, code);
    // Adding 8 turns the kernel code into the X11 keycode that keyCodeFromX11 reads; for example,
    // KEY_A becomes KEY_A + 8.
    QCOMPARE(codeOr0(keyCodeFromX11(quint32(evdev + 8))), code);
}

void ScanCodesTest::windowsScanCodes_data() {
    QTest::addColumn<int>("scanCode"); // as QKeyEvent::nativeScanCode() gives it
    QTest::addColumn<int>("code");
    QTest::newRow("A") << 0x1E << 97;
    QTest::newRow("Esc") << 0x01 << 27;
    QTest::newRow("0") << 0x0B << 48;
    QTest::newRow("Q") << 0x10 << 113;
    QTest::newRow("1") << 0x02 << 49;
    QTest::newRow("grave") << 0x29 << 96;
    QTest::newRow("Enter") << 0x1C << 13;
    // Extended keys carry the 0x100 bit; 0xE01C is the same key in E0-prefixed form, and both must
    // give 160.
    QTest::newRow("keypad Enter") << 0x11C << 160;
    QTest::newRow("keypad Enter, E0 form") << 0xE01C << 160;
    // Left and right Ctrl differ only in the extended bit: 0x1D gives 130, 0x11D gives 131.
    QTest::newRow("Left Ctrl") << 0x1D << 130;
    QTest::newRow("Right Ctrl") << 0x11D << 131;
    QTest::newRow("Left Alt") << 0x38 << 132;
    QTest::newRow("Right Alt") << 0x138 << 133;
    QTest::newRow("Left Shift") << 0x2A << 128;
    QTest::newRow("Right Shift") << 0x36 << 129;
    QTest::newRow("slash") << 0x35 << 47;
    QTest::newRow("keypad slash") << 0x135 << 156;
    QTest::newRow("keypad star") << 0x37 << 157;
    QTest::newRow("Print Screen") << 0x137 << 175;
    // Print Screen has two scan codes that give one KeyCode, which is why
    // everyKeyCodeFromExactlyOneKey filters out 0x54.
    QTest::newRow("SysRq (Alt+Print Screen)") << 0x54 << 175;
    // The E0-prefixed Left Shift code must give no KeyCode, so it cannot register as a Shift
    // press.
    QTest::newRow("fake Shift around the arrows") << 0xE02A << 0;
    // The keypad key and its navigation twin share a base code; the extended bit picks the twin:
    // 0x48 is keypad 8 (170), 0x148 is Up (136).
    QTest::newRow("keypad 8") << 0x48 << 170;
    QTest::newRow("Up") << 0x148 << 136;
    QTest::newRow("keypad dot") << 0x53 << 161;
    QTest::newRow("Delete") << 0x153 << 151;
    QTest::newRow("keypad 0") << 0x52 << 162;
    QTest::newRow("Insert") << 0x152 << 150;
    // Num Lock arrives extended (0x145), while the plain 0x45 is Pause and has no KeyCode.
    QTest::newRow("Num Lock is extended") << 0x145 << 172;
    QTest::newRow("Pause") << 0x45 << 0;
    QTest::newRow("F11") << 0x57 << 148;
    QTest::newRow("F12") << 0x58 << 149;
    QTest::newRow("Windows key") << 0x15B << 0;
    QTest::newRow("menu key") << 0x15D << 0;
}

void ScanCodesTest::windowsScanCodes() {
    QFETCH(int, scanCode);
    QFETCH(int, code);
    QCOMPARE(codeOr0(keyCodeFromWindows(quint32(scanCode))), code);
}

// Both scan-code tables reach every code of the numbering that keys report, each from exactly
// one key.
void ScanCodesTest::everyKeyCodeFromExactlyOneKey() {
    const QList<int> expected = reportedCodes();
    // 256 reaches every X11 keycode, since the loop's scan value is passed to keyCodeFromX11 as
    // is.
    const auto x11 = reverseTable(keyCodeFromX11, 256);
    QList<int> fromX11;
    for (const auto& [code, scan] : x11) {
        fromX11 << code;
    }
    QCOMPARE(fromX11, expected);

    // Windows: Print Screen comes as 0x137 and, with Alt held, as SysRq 0x54.
    auto windows = [](quint32 scan) { return scan == 0x54 ? std::nullopt : keyCodeFromWindows(scan); };
    QList<int> fromWindows;
    // The E0-prefixed forms such as 0xE01C lie above 0x200 and are not walked, so sharing a
    // KeyCode with 0x11C does not count as a duplicate.
    for (const auto& [code, scan] : reverseTable(windows, 0x200)) {
        fromWindows << code;
    }
    QCOMPARE(fromWindows, expected);
}

void ScanCodesTest::qtKeyFallback_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("code");
    // A default-constructed flags value holds no modifiers.
    const Qt::KeyboardModifiers none;
    QTest::newRow("A") << int(Qt::Key_A) << none << 97;
    QTest::newRow("Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 97;
    // Shift+1 reports Key_Exclam, yet 49 is expected: the fallback maps a shifted symbol back to
    // the key's unshifted character.
    QTest::newRow("Shift+1 gives !") << int(Qt::Key_Exclam) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 49;
    // With no modifier, Key_ParenRight still gives 48, so the symbol alone decides and Shift is
    // not needed.
    QTest::newRow("Shift+0 gives )") << int(Qt::Key_ParenRight) << none << 48;
    QTest::newRow("Shift+8 gives *") << int(Qt::Key_Asterisk) << none << 56;
    QTest::newRow("{") << int(Qt::Key_BraceLeft) << none << 91;
    QTest::newRow("~") << int(Qt::Key_AsciiTilde) << none << 96;
    QTest::newRow("\"") << int(Qt::Key_QuoteDbl) << none << 39;
    QTest::newRow("_") << int(Qt::Key_Underscore) << none << 45;
    QTest::newRow("?") << int(Qt::Key_Question) << none << 47;
    QTest::newRow("3") << int(Qt::Key_3) << none << 51;
    // KeypadModifier separates keypad 3 (165) from the digit row's 3 (51).
    QTest::newRow("keypad 3") << int(Qt::Key_3) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 165;
    QTest::newRow("keypad star") << int(Qt::Key_Asterisk) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 157;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 160;
    // Key_Insert with KeypadModifier is the keypad 0 key, expected 162 and not Insert's 150.
    QTest::newRow("keypad Insert (Num Lock off)")
        << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 162;
    QTest::newRow("Return") << int(Qt::Key_Return) << none << 13;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << 8;
    // Key_Backtab, which Shift+Tab reports, maps to Tab's 9.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 9;
    QTest::newRow("Shift") << int(Qt::Key_Shift) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 128;
    QTest::newRow("Control") << int(Qt::Key_Control) << none << 130;
    QTest::newRow("AltGr") << int(Qt::Key_AltGr) << none << 133;
    QTest::newRow("F12") << int(Qt::Key_F12) << none << 149;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << 155;
    QTest::newRow("Caps Lock") << int(Qt::Key_CapsLock) << none << 173;
    QTest::newRow("Print") << int(Qt::Key_Print) << none << 175;
    QTest::newRow("Meta") << int(Qt::Key_Meta) << none << 0;
    QTest::newRow("Pause") << int(Qt::Key_Pause) << none << 0;
    // A letter outside the US keys has no KeyCode.
    QTest::newRow("a non-US letter") << int(Qt::Key_Adiaeresis) << none << 0;
}

void ScanCodesTest::qtKeyFallback() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, code);
    QCOMPARE(codeOr0(keyCodeFromQtKey(key, modifiers)), code);
    // Without a scan code, whatever the platform, the event goes by its Qt::Key.
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, 0);
    // The fourth constructor argument is the native scan code; 0 makes keyCodeOf use the Qt::Key
    // even though the set is X11.
    QCOMPARE(codeOr0(keyCodeOf(event, ScanCodeSet::X11)), code);
}

// A French (AZERTY) layout gives Qt::Key_A on the Q position; Shift+1 gives '1' there. The
// scan code decides.
void ScanCodesTest::scanCodeWinsOverLayoutAndShift() {
#ifndef __linux__
    // The rows below are built from KEY_ constants, which exist only in the Linux header.
    QSKIP("needs the Linux key names");
#else
    const QKeyEvent azertyQ(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, KEY_Q + 8, 0, 0,
                            QStringLiteral("a"));
    // The event reports Key_A and text "a", but the scan code is Q's, so 113 is expected, not 97.
    QCOMPARE(codeOr0(keyCodeOf(azertyQ, ScanCodeSet::X11)), 113);
    const QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, KEY_1 + 8, 0, 0,
                            QStringLiteral("!"));
    // Key_Exclam with Shift on the 1 key's scan code gives 49.
    QCOMPARE(codeOr0(keyCodeOf(shifted, ScanCodeSet::X11)), 49);
    const QKeyEvent capsA(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0x1E, 0, 0, QStringLiteral("A"));
    // Windows scan code 0x1E gives 97 even though the text is upper case.
    QCOMPARE(codeOr0(keyCodeOf(capsA, ScanCodeSet::Windows)), 97);
    // A key the scan code table leaves out does not fall back to its Qt::Key.
    const QKeyEvent meta(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, KEY_LEFTMETA + 8, 0, 0);
    // A nonzero scan code that the table leaves out gives no KeyCode, even though Key_A alone
    // would give 97.
    QCOMPARE(codeOr0(keyCodeOf(meta, ScanCodeSet::X11)), 0);
#endif
}

void ScanCodesTest::platforms() {
    // Both Wayland platform names and xcb use X11 keycodes; offscreen has no scan code set.
    QCOMPARE(scanCodeSetFor(u"xcb"), ScanCodeSet::X11);
    QCOMPARE(scanCodeSetFor(u"wayland-egl"), ScanCodeSet::X11);
    QCOMPARE(scanCodeSetFor(u"wayland"), ScanCodeSet::X11);
    QCOMPARE(scanCodeSetFor(u"windows"), ScanCodeSet::Windows);
    QCOMPARE(scanCodeSetFor(u"offscreen"), ScanCodeSet::None);
}

TONMIRO_TEST_CLASS(ScanCodesTest)

} // namespace tonmiro::input::tests

#include "test_scan_codes.moc"

#pragma once

// Scores of the sheet's tests, as GBK bytes.

#include <QByteArray>

namespace tonmiro::app::tests {

// GBK tokens.
inline const QByteArray k1 = "\xA2\xD9";     // ①
inline const QByteArray k2 = "\xA2\xDA";     // ②
inline const QByteArray k3 = "\xA2\xDB";     // ③
inline const QByteArray k4 = "\xA2\xDC";     // ④
inline const QByteArray k5 = "\xA2\xDD";     // ⑤
inline const QByteArray k6 = "\xA2\xDE";     // ⑥
inline const QByteArray kHigh5 = "\xA2\xC9"; // ⑸
inline const QByteArray kLow5 = "\xA2\xB5";  // ⒌
inline const QByteArray kLow1 = "\xA2\xB1";  // ⒈
inline const QByteArray kLow2 = "\xA2\xB2";  // ⒉
inline const QByteArray kLow3 = "\xA2\xB3";  // ⒊
inline const QByteArray kDash = "\xA1\xAA";
inline const QByteArray kBar = "\r\n";

inline QByteArray dashes(int n) {
    return kDash.repeated(n);
}

// A bar of four quarters, n times.
inline QByteArray quarterBars(int n) {
    return (k1 + dashes(7) + k2 + dashes(7) + k3 + dashes(7) + k5 + dashes(7) + kBar).repeated(n);
}

} // namespace tonmiro::app::tests

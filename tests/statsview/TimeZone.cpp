#include <QByteArray>

#include <ctime>

namespace {
// Dates are formed in one fixed zone whatever the machine's, set before the first conversion.
const bool pinned = [] {
    qputenv("TZ", QByteArrayLiteral("Asia/Ho_Chi_Minh"));
    tzset();
    return true;
}();
} // namespace

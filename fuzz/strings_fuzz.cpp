// libFuzzer target for the strings-file reader, which reads translation tables from the bundle:
// any bytes give a table or nothing, and a table written back out reads as the same table.

#include "lang/StringsFile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every code unit outside printable ASCII as \Uxxxx, so that lone surrogates survive too.
QByteArray quoted(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            out += "\\U" + QByteArray::number(u, 16).rightJustified(4, '0');
        }
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<StringsFile::Table> table = StringsFile::parse(bytes);
    if (!table)
        return 0;
    QByteArray written = "/* written back */\n";
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        written += quoted(it.key()) + " = " + quoted(it.value()) + ";\n";
    const std::optional<StringsFile::Table> again = StringsFile::parse(written);
    if (!again || *again != *table)
        std::abort();
    return 0;
}

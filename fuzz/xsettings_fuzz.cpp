// libFuzzer target for the reader of the desktop's XSETTINGS: any X client can own the settings
// selection and publish any bytes, so any property must give an answer without reading past its
// end.

#include "tray/XSettings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const QByteArray names[] = {"Gtk/ButtonImages", "Xft/DPI", "Net/ThemeName", ""};
    const QByteArray& name = names[data[0] % 4];
    const QByteArray settings(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const std::optional<int> value = XSettings::integer(settings, name);
    // What follows the settings the property counts is never read.
    if (value && XSettings::integer(settings + QByteArray(64, '\xff'), name) != value)
        std::abort();
    return 0;
}

#pragma once

#include <QByteArray>

#include <optional>

// The desktop's XSETTINGS: the settings a session's settings daemon publishes on the X server
// for every toolkit (GTK reads its button images, fonts and theme from them).
class XSettings final {
public:
    // The integer setting of that name in the contents of an _XSETTINGS_SETTINGS property;
    // nullopt when it is not there or the data is cut short or malformed.
    static std::optional<int> integer(const QByteArray& settings, const QByteArray& name);

    // The integer setting of that name as the X server holds it now for the first screen;
    // nullopt off X11, without a settings daemon, or when the setting is not published.
    static std::optional<int> currentInteger(const QByteArray& name);
};

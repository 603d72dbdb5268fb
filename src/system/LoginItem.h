#pragma once

#include <QString>

#include <optional>

// Opening Pomari at login, through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/pomari.desktop.
namespace LoginItem {
// Read from the system at every call.
bool isEnabled();
// Nothing on success; the operating system's error text on failure.
std::optional<QString> set(bool enabled);

// The autostart entry's file.
QString entryPath();
// The Exec= value that runs `program` without arguments: quoted as a desktop-entry argument
// where it holds reserved characters, then escaped as a desktop-entry string.
QString execValue(const QString& program);
} // namespace LoginItem

// The version texts of the information dictionary.
namespace AppInfo {
// "CFBundleShortVersionString" when it is a text, else empty.
QString version();
// "CFBundleVersion" when it is a text, else empty.
QString build();
// "PomHomepage" when it is a text, else empty.
QString homepage();
} // namespace AppInfo

#pragma once

// The one notice given when the desktop has no status area to show Pomari in.
namespace TrayNotice {
// Posts a notification naming what the desktop lacks (on GNOME, the AppIndicator extension).
void announce();
} // namespace TrayNotice

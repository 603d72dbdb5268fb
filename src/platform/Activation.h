#pragma once

#include <QString>

class QWidget;

// The desktop's leave to bring a window to the front. On Wayland a compositor gives focus only
// to a window some user action asked for (xdg-activation): a panel hands over a token just
// before the click it calls about, a launcher puts one in the environment of what it starts.
namespace Activation {
// Kept for the next window brought to the front; a newer token replaces it.
void provide(const QString& token);
// The launcher's token, taken out of the environment: anything started later would inherit it,
// and the toolkit would spend it on whatever window it activates first.
void adoptLaunchToken();
// The kept token, handed on (to the running Pomari, by a second launch) and kept no longer.
QString takeKept();
// Shows the window, raises it and asks for it to be active, spending the kept token.
void bringToFront(QWidget& window);
} // namespace Activation

#pragma once

class QScreen;
class QWidget;

// Windows that cover a whole monitor above everything else, as the desktop allows it.
namespace Overlay {

// Shows window over all of screen: on Wayland a layer-shell surface on the overlay layer
// (the keyboard its own when takesKeyboard) where the build and the compositor have the
// protocol, else a frameless full-screen window kept above the others.
void cover(QWidget& window, QScreen& screen, bool takesKeyboard);
// The whole keyboard for window while hold is true, the desktop's own keys (switching windows)
// included; given back otherwise. Only on X11: a layer-shell surface asks for the keyboard
// itself, and elsewhere no window may take it.
void holdKeyboard(QWidget& window, bool hold);
// Whether this build can ask a Wayland compositor for a layer-shell surface.
bool layerShellBuilt();

} // namespace Overlay

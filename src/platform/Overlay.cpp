/*
 * Covers a monitor with a window and takes or gives back the keyboard for it. cover() sets flags,
 * screen and geometry, then either prepares a layer surface through asLayer(), on Wayland in a
 * build with layer-shell support, or shows the window full screen. The keyboard follows the same
 * split: a layer surface asks for it in its own settings, other windows are activated, and on X11
 * holdKeyboard() can grab it outright.
 */
#include "platform/Overlay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef POMARI_LAYER_SHELL
#include <LayerShellQt/Window>
#endif

namespace {
#ifdef POMARI_LAYER_SHELL
// Made a layer surface before it is first shown; the library leaves the window a plain one,
// with a warning, where the compositor offers no layer shell.
void asLayer(QWidget& window, QScreen& screen, bool takesKeyboard) {
    // Creates the native window now; until then windowHandle() is null and there is nothing to
    // attach the layer settings to.
    window.createWinId();
    QWindow* handle = window.windowHandle();
    if (!handle)
        return;
    handle->setScreen(&screen);
    LayerShellQt::Window* layer = LayerShellQt::Window::get(handle);
    if (!layer)
        return;
    layer->setScope(QStringLiteral("pomari-break"));
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setAnchors(LayerShellQt::Window::Anchors(
        LayerShellQt::Window::AnchorTop | LayerShellQt::Window::AnchorBottom |
        LayerShellQt::Window::AnchorLeft | LayerShellQt::Window::AnchorRight));
    // Over the panels too, not beside them.
    layer->setExclusiveZone(-1);
    layer->setKeyboardInteractivity(takesKeyboard
                                        ? LayerShellQt::Window::KeyboardInteractivityExclusive
                                        : LayerShellQt::Window::KeyboardInteractivityNone);
}
#endif
} // namespace

void Overlay::holdKeyboard(QWidget& window, bool hold) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Repeating a call changes nothing, and a window gives back only its own grab: if one window
    // holds the keyboard and a second takes over, releasing the first leaves the second's grab in
    // place.
    if (hold && QWidget::keyboardGrabber() != &window)
        window.grabKeyboard();
    else if (!hold && QWidget::keyboardGrabber() == &window)
        window.releaseKeyboard();
}

// Answers for the build alone; true does not mean that the running compositor offers the protocol.
bool Overlay::layerShellBuilt() {
#ifdef POMARI_LAYER_SHELL
    return true;
#else
    return false;
#endif
}

void Overlay::cover(QWidget& window, QScreen& screen, bool takesKeyboard) {
    // Set before showing, because setWindowFlags() hides a window that is already visible.
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setScreen(&screen);
    window.setGeometry(screen.geometry());
#ifdef POMARI_LAYER_SHELL
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        asLayer(window, screen, takesKeyboard);
        window.show();
        return;
    }
#endif
    window.showFullScreen();
    if (takesKeyboard) {
        window.raise();
        window.activateWindow();
    }
}

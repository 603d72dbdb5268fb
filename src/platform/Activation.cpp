#include "platform/Activation.h"

#include <QWidget>

#include <utility>

namespace {
constexpr char variable[] = "XDG_ACTIVATION_TOKEN";

QString& kept() {
    static QString token;
    return token;
}
} // namespace

namespace Activation {
void provide(const QString& token) {
    if (!token.isEmpty())
        kept() = token;
}

void adoptLaunchToken() {
    provide(qEnvironmentVariable(variable));
    qunsetenv(variable);
}

void bringToFront(QWidget& window) {
    // Qt's Wayland plugin reads the token from the environment as the window asks to be
    // activated, and clears it; other platforms ignore it, so it is cleared here too.
    const QString token = std::exchange(kept(), QString());
    if (!token.isEmpty())
        qputenv(variable, token.toUtf8());
    window.show();
    window.raise();
    window.activateWindow();
    qunsetenv(variable);
}

QString pending() {
    return kept();
}
} // namespace Activation

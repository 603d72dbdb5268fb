#include "platform/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* windows(const QString& className, QObject* object) {
    // Only the plain class: anything more derived (a dialog, a menu) has its own reading.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow() || widget->windowType() != Qt::Window)
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void Accessibility::install() {
    static const bool installed = [] {
        QAccessible::installFactory(windows);
        return true;
    }();
    (void)installed;
}

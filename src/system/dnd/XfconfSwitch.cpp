#include "system/dnd/XfconfSwitch.h"

#include <QDBusVariant>

#include <utility>

namespace dnd {
namespace {
constexpr auto xfconfService = "org.xfce.Xfconf";
constexpr auto xfconfPath = "/org/xfce/Xfconf";
constexpr auto xfconfInterface = "org.xfce.Xfconf";
} // namespace

XfconfSwitch::XfconfSwitch(QDBusConnection bus, QObject* context, QString channel, QString property)
    : Switch(std::move(bus), context), m_channel(std::move(channel)),
      m_property(std::move(property)) {}

void XfconfSwitch::read(Read done) {
    call(xfconf("GetProperty"), [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.xfce.Xfconf.Error.PropertyNotFound")) {
            done(Setting{false, true});
            return;
        }
        const QVariant value = firstArgument(reply);
        if (isError(reply) || value.typeId() != QMetaType::Bool)
            done(std::nullopt);
        else
            done(Setting{value.toBool(), false});
    });
}

void XfconfSwitch::write(const Setting& setting, Written done) {
    QDBusMessage change = xfconf(setting.unset ? "ResetProperty" : "SetProperty");
    if (setting.unset)
        change << false; // not recursive
    else
        change << QVariant::fromValue(QDBusVariant(setting.on));
    call(change, [this, done = std::move(done)](const QDBusMessage& reply) mutable {
        if (isError(reply)) {
            done(false);
            return;
        }
        // xfconfd answers before it tells the channel's readers (xfce4-notifyd among them) of
        // the change; its answer to a second call comes after that, so a notification posted
        // once it is here meets the new setting.
        call(xfconf("PropertyExists"),
             [done = std::move(done)](const QDBusMessage&) { done(true); });
    });
}

QDBusMessage XfconfSwitch::xfconf(const char* method) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(xfconfService), QLatin1String(xfconfPath),
                                       QLatin1String(xfconfInterface), QLatin1String(method));
    message << m_channel << m_property;
    return message;
}

} // namespace dnd

/*
 * Treats do-not-disturb as the presence of one mode in mako's list of active modes. Both
 * directions start with listModes(): read() looks for the mode there, and write() sends the whole
 * list back with it added or removed.
 */
#include "system/dnd/MakoSwitch.h"

#include <utility>

namespace dnd {
namespace {
constexpr auto makoPath = "/fr/emersion/Mako";
constexpr auto makoInterface = "fr.emersion.Mako";
} // namespace

MakoSwitch::MakoSwitch(QDBusConnection bus, QObject* context, QString mode)
    : Switch(std::move(bus), context), m_mode(std::move(mode)) {}

void MakoSwitch::read(Read done) {
    listModes([this, done = std::move(done)](std::optional<QStringList> modes) {
        if (!modes)
            done(std::nullopt);
        else
            done(Setting{modes->contains(m_mode), false});
    });
}

void MakoSwitch::write(const Setting& setting, Written done) {
    const bool on = setting.on;
    listModes([this, on, done = std::move(done)](std::optional<QStringList> modes) mutable {
        // SetModes replaces the entire list, so without knowing the current one a write would drop
        // the other modes.
        if (!modes) {
            done(false);
            return;
        }
        // Removing first keeps the mode from being listed twice: switching on with [a, m_mode]
        // sends [a, m_mode] again.
        modes->removeAll(m_mode);
        if (on)
            modes->append(m_mode);
        QDBusMessage set = notificationsCall(makoPath, makoInterface, "SetModes");
        set << *modes;
        call(set, [done = std::move(done)](const QDBusMessage& reply) { done(!isError(reply)); });
    });
}

void MakoSwitch::listModes(std::function<void(std::optional<QStringList>)> done) {
    call(notificationsCall(makoPath, makoInterface, "ListModes"),
         [done = std::move(done)](const QDBusMessage& reply) {
             const QVariant modes = firstArgument(reply);
             if (isError(reply) || !modes.canConvert<QStringList>())
                 done(std::nullopt);
             else
                 done(modes.toStringList());
         });
}

} // namespace dnd

#pragma once

#include "system/dnd/Switch.h"

#include <QString>

namespace dnd {

// KDE Plasma: an inhibition of our own beside the person's do-not-disturb, which it leaves
// alone. The server drops it when our connection ends, so a crash needs nothing stored.
class PlasmaSwitch final : public Switch {
public:
    // reason: what Plasma lists beside the inhibition.
    PlasmaSwitch(QDBusConnection bus, QObject* context, QString reason);

    void read(Read done) override { done(Setting{m_cookie != 0, false}); }
    void write(const Setting& setting, Written done) override;
    bool lasting() const override { return false; }
    bool stored() const override { return false; }

private:
    QString m_reason;
    uint m_cookie = 0;
};

} // namespace dnd

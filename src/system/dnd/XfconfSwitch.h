#pragma once

#include "system/dnd/Switch.h"

#include <QString>

namespace dnd {

// Xfce: xfce4-notifyd follows a boolean property of its xfconf channel. A property the person
// never set reads as absent, and is removed again when put back.
class XfconfSwitch final : public Switch {
public:
    XfconfSwitch(QDBusConnection bus, QObject* context, QString channel, QString property);

    void read(Read done) override;
    void write(const Setting& setting, Written done) override;
    bool lasting() const override { return true; }

private:
    QDBusMessage xfconf(const char* method) const;

    QString m_channel;
    QString m_property;
};

} // namespace dnd

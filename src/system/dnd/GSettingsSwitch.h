#pragma once

#include "system/dnd/Switch.h"

#include <QByteArray>

namespace dnd {

struct Gio;

// GNOME Shell and MATE: a boolean GSettings key, read by the server when a notification arrives.
// Through GIO, so that the desktop's own backend (dconf) is used and the schema and key are
// checked before anything is written.
class GSettingsSwitch final : public Switch {
public:
    // inverted: the key says whether notifications show, the opposite of do-not-disturb.
    GSettingsSwitch(QDBusConnection bus, QObject* context, QByteArray schema, QByteArray key,
                    bool inverted);

    void read(Read done) override;
    void write(const Setting& setting, Written done) override;
    bool lasting() const override { return true; }

private:
    const Gio* m_gio;
    QByteArray m_schema;
    QByteArray m_key;
    bool m_inverted;
};

} // namespace dnd

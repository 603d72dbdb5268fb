#pragma once

#include "system/dnd/Switch.h"

#include <QString>
#include <QStringList>

namespace dnd {

// mako: a mode among the active ones, kept in the server only; the others stay as they are. The
// mode does something only where the person's mako configuration defines it.
class MakoSwitch final : public Switch {
public:
    MakoSwitch(QDBusConnection bus, QObject* context, QString mode);

    void read(Read done) override;
    void write(const Setting& setting, Written done) override;
    bool lasting() const override { return false; }

private:
    void listModes(std::function<void(std::optional<QStringList>)> done);

    QString m_mode;
};

} // namespace dnd

#pragma once

#include "settings/SettingsSource.h"

class FocusApp;

// The settings window's reads and writes, through the application as the menu's rows and the
// D-Bus properties make them: every write is followed by the timer and told to observers.
class WindowSettings final : public SettingsSource {
public:
    explicit WindowSettings(FocusApp& app) : m_app(app) {}

    QVariant value(Setting setting) const override;
    void write(Setting setting, const QVariant& value) override;
    QList<SettingChoice> choices(Setting setting) const override;
    std::optional<QString> unavailable(Setting setting) const override;
    void chooseSoundFile() override;

private:
    FocusApp& m_app;
};

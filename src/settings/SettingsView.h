#pragma once

#include "settings/SettingsSource.h"

#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QSlider;
class QSpinBox;

// The settings window's content: every setting of the menu's Settings submenu in groups (timer,
// sound, focus, panel, general), each control writing through the source at once and showing
// what the source holds whenever it changes elsewhere. Texts are rendered again when the
// language changes.
//
// Every control is reached with Tab in reading order and named to assistive technology by its
// label.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    // How often the store is read again while the window shows: another program may change it,
    // and nothing tells this one. A reading of an unchanged store opens no file.
    static constexpr int followMs = 1000;

    explicit SettingsView(SettingsSource& source, QWidget* parent = nullptr);

    // The control showing the setting: a spin box, check box, combo box or slider.
    QWidget* control(Setting setting) const;
    // The label naming it; none for a check box, which names itself.
    QLabel* label(Setting setting) const;
    QAbstractButton* soundFileButton() const { return m_soundFile; }
    // Every control in reading order, the sound file's button among them.
    const QList<QWidget*>& controls() const { return m_order; }

    // Shows what the source holds now, and the labels in the language of the moment. A spin box
    // being typed in keeps what is typed.
    void refresh();
    // What the window does every followMs while it shows: takes up the language the store names
    // now, then refreshes.
    void follow();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        Setting setting;
        QWidget* control;
        QLabel* label;
    };
    QSpinBox* addSpin(QGroupBox* group, Setting setting, int min, int max);
    QCheckBox* addCheck(QGroupBox* group, Setting setting);
    QComboBox* addCombo(QGroupBox* group, Setting setting);
    QSlider* addSlider(QGroupBox* group, Setting setting);
    // A row of the group's form: the control, with a label of its own unless it names itself,
    // and in field where it shares its row.
    void add(QGroupBox* group, Setting setting, QWidget* control, bool labelled,
             QLayout* field = nullptr);
    void fillChoices(QComboBox* combo, Setting setting);
    void showPercent(QSlider* slider);
    void retranslate();
    void applyStyle();

    SettingsSource& m_source;
    QList<Row> m_rows;
    QList<QWidget*> m_order;
    QGroupBox* m_timer = nullptr;
    QGroupBox* m_sound = nullptr;
    QGroupBox* m_focus = nullptr;
    QGroupBox* m_panel = nullptr;
    QGroupBox* m_general = nullptr;
    QAbstractButton* m_soundFile = nullptr;
    QHBoxLayout* m_soundRow = nullptr;
    QHash<QSlider*, QLabel*> m_percents;
    QTimer m_follow;
    // Set while the view sets its own palette, which is no change of theme.
    bool m_styling = false;
};

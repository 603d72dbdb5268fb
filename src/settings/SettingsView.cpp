/*
 * Builds the settings form and keeps it in step with the store behind the source, in both
 * directions. What the user changes goes from a control's signal to SettingsSource::write; values
 * come back through refresh, which blocks each control's signals so that a reading is not written
 * back. Each setting's control is registered in add, and the rows recorded there drive refresh and
 * the lookups. While the view shows, a timer calls follow; a language change arrives later through
 * the event loop and renders the texts again.
 */
#include "settings/SettingsView.h"

#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Contrast.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {
// Set on a spin box while its number is being typed.
constexpr char editingKey[] = "pomariEditing";

// Looks the text up anew on each call, so a refresh after a language change shows the new one. For
// the lengths the name is translated first, then put into the translated pattern.
QString labelText(Setting setting) {
    switch (setting) {
    case Setting::focusMinutes:
        return L(QStringLiteral("%@ (phút)"), L(QStringLiteral("Thời gian tập trung")));
    case Setting::shortMinutes:
        return L(QStringLiteral("%@ (phút)"), L(QStringLiteral("Nghỉ ngắn")));
    case Setting::longMinutes:
        return L(QStringLiteral("%@ (phút)"), L(QStringLiteral("Nghỉ dài")));
    case Setting::longBreakInterval:
        return L(QStringLiteral("Nghỉ dài sau (số phiên)"));
    case Setting::autoBreak:
        return L(QStringLiteral("Tự bắt đầu giờ nghỉ"));
    case Setting::autoFocus:
        return L(QStringLiteral("Tự bắt đầu giờ tập trung"));
    case Setting::sound:
        return L(QStringLiteral("Âm thanh khi hết giờ"));
    case Setting::endSound:
        return L(QStringLiteral("Âm thanh báo hết giờ"));
    case Setting::soundVolume:
        return L(QStringLiteral("Âm lượng"));
    case Setting::ticking:
        return L(QStringLiteral("Tích tắc khi tập trung"));
    case Setting::tickVolume:
        return L(QStringLiteral("Âm lượng tích tắc"));
    case Setting::pauseWhenIdle:
        return L(QStringLiteral("Tạm dừng khi vắng mặt"));
    case Setting::doNotDisturb:
        return L(QStringLiteral("Không làm phiền khi tập trung"));
    case Setting::breakScreen:
        return L(QStringLiteral("Màn hình nghỉ"));
    case Setting::breakScreenStrict:
        return L(QStringLiteral("Nghỉ bắt buộc"));
    case Setting::secondsInPanel:
        return L(QStringLiteral("Hiện giây trên thanh trạng thái"));
    case Setting::openAtLogin:
        return L(QStringLiteral("Mở cùng máy"));
    case Setting::language:
        return L(QStringLiteral("Ngôn ngữ"));
    }
    return {};
}

// Choices carry numbers, texts or language codes, whose variants need not share one type.
int indexOf(const QComboBox& combo, const QVariant& value) {
    const QString wanted = value.toString();
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toString() == wanted)
            return i;
    }
    // Nothing matches: refresh hands this to setCurrentIndex, which leaves the combo box without a
    // selection.
    return -1;
}
} // namespace

// Keeps a reference to the source, which therefore has to outlive the view. The order of the add
// calls fixes both the rows on screen and, through m_order, the tab order.
SettingsView::SettingsView(SettingsSource& source, QWidget* parent)
    : QWidget(parent), m_source(source) {
    auto* layout = new QVBoxLayout(this);
    const auto group = [this, layout] {
        auto* box = new QGroupBox(this);
        new QFormLayout(box); // owned by the box
        layout->addWidget(box);
        return box;
    };

    m_timer = group();
    addSpin(m_timer, Setting::focusMinutes, 1, 240);
    addSpin(m_timer, Setting::shortMinutes, 1, 240);
    addSpin(m_timer, Setting::longMinutes, 1, 240);
    addSpin(m_timer, Setting::longBreakInterval, 2, 8);
    addCheck(m_timer, Setting::autoBreak);
    addCheck(m_timer, Setting::autoFocus);

    m_sound = group();
    addCheck(m_sound, Setting::sound);
    // Comes before the button because addCombo creates m_soundRow for this setting, and the button
    // goes into that row.
    QComboBox* endSound = addCombo(m_sound, Setting::endSound);
    // The file's button beside the choice it adds to, after it in reading order.
    auto* fileButton = new QPushButton(m_sound);
    m_soundFile = fileButton;
    connect(fileButton, &QPushButton::clicked, this, [this] { m_source.chooseSoundFile(); });
    m_soundRow->addWidget(fileButton);
    // The button stands for no setting and has no entry in m_rows, so it is put into the tab order
    // by hand, right after the combo box.
    m_order.append(fileButton);
    endSound->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addSlider(m_sound, Setting::soundVolume);
    addCombo(m_sound, Setting::ticking);
    addSlider(m_sound, Setting::tickVolume);

    m_focus = group();
    addCombo(m_focus, Setting::pauseWhenIdle);
    addCheck(m_focus, Setting::doNotDisturb);
    addCheck(m_focus, Setting::breakScreen);
    addCheck(m_focus, Setting::breakScreenStrict);

    m_panel = group();
    addCheck(m_panel, Setting::secondsInPanel);

    m_general = group();
    addCheck(m_general, Setting::openAtLogin);
    addCombo(m_general, Setting::language);
    layout->addStretch();

    // Links each control to the one before it, so this has to run once m_order is complete.
    for (qsizetype i = 1; i < m_order.size(); ++i)
        QWidget::setTabOrder(m_order[i - 1], m_order[i]);

    m_follow.setInterval(followMs);
    connect(&m_follow, &QTimer::timeout, this, &SettingsView::follow);
    // Queued: the new translations are loaded after the signal.
    connect(&Lang::shared(), &Lang::choiceChanged, this, &SettingsView::retranslate,
            Qt::QueuedConnection);
    applyStyle();
    // Needs every group and the button to exist. Its closing refresh also loads the first values.
    retranslate();
}

void SettingsView::add(QGroupBox* group, Setting setting, QWidget* control, bool labelled,
                       QLayout* field) {
    auto* form = static_cast<QFormLayout*>(group->layout());
    QLabel* label = nullptr;
    if (labelled) {
        // Named by its label for assistive technology; texts carry no mnemonics.
        label = new QLabel(group);
        label->setBuddy(control);
        label->setTextFormat(Qt::PlainText);
        if (field)
            form->addRow(label, field);
        else
            form->addRow(label, control);
    } else {
        form->addRow(control);
    }
    // The label stays null for a check box, which tells refresh to put the text on the control
    // itself.
    m_rows.append({setting, control, label});
    m_order.append(control);
}

QSpinBox* SettingsView::addSpin(QGroupBox* group, Setting setting, int min, int max) {
    auto* spin = new QSpinBox(group);
    // Set before the connection to write below: a new spin box holds 0, and raising it to the
    // minimum would otherwise be stored like a change by the user.
    spin->setRange(min, max);
    // Written once the number is complete (Enter, leaving the box, the arrows), not at each
    // digit typed: "25" is never stored as 2 on the way.
    spin->setKeyboardTracking(false);
    // What is being typed stays until it is written, whatever changes meanwhile.
    if (auto* edit = spin->findChild<QLineEdit*>()) {
        // textEdited reports typing only, not text set by the program, so the setValue in refresh
        // does not raise the flag.
        connect(edit, &QLineEdit::textEdited, spin,
                [spin] { spin->setProperty(editingKey, true); });
        connect(spin, &QSpinBox::editingFinished, spin,
                [spin] { spin->setProperty(editingKey, false); });
    }
    connect(spin, &QSpinBox::valueChanged, this,
            [this, setting](int value) { m_source.write(setting, value); });
    add(group, setting, spin, true);
    return spin;
}

QCheckBox* SettingsView::addCheck(QGroupBox* group, Setting setting) {
    auto* check = new QCheckBox(group);
    connect(check, &QCheckBox::toggled, this,
            [this, setting](bool on) { m_source.write(setting, on); });
    add(group, setting, check, false);
    return check;
}

QComboBox* SettingsView::addCombo(QGroupBox* group, Setting setting) {
    auto* combo = new QComboBox(group);
    // The index is -1 when the list is emptied or no entry matches, and then there is nothing to
    // store. Otherwise the entry's data is written, not its translated label.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, setting](int index) {
        if (index >= 0)
            m_source.write(setting, combo->itemData(index));
    });
    if (setting == Setting::endSound) {
        // Room beside it for the file's button.
        m_soundRow = new QHBoxLayout; // owned by the form once added
        m_soundRow->addWidget(combo, 1);
        add(group, setting, combo, true, m_soundRow);
    } else {
        add(group, setting, combo, true);
    }
    return combo;
}

QSlider* SettingsView::addSlider(QGroupBox* group, Setting setting) {
    auto* slider = new QSlider(Qt::Horizontal, group);
    slider->setRange(0, 100);
    slider->setSingleStep(5);
    slider->setPageStep(10);
    // Written where the slider comes to rest, not at every step of a drag.
    const auto write = [this, slider, setting] { m_source.write(setting, slider->value()); };
    // The figure beside it: the position alone does not tell 40 % from 45 %.
    auto* percent = new QLabel(group);
    percent->setTextFormat(Qt::PlainText);
    m_percents.insert(slider, percent);
    // During a drag from 40 to 70 the figure follows each position but nothing is written;
    // sliderReleased then writes 70 once. Keys and the wheel move the slider without holding it
    // down, so their steps are written at once.
    connect(slider, &QSlider::valueChanged, this, [this, slider, write] {
        showPercent(slider);
        if (!slider->isSliderDown())
            write();
    });
    connect(slider, &QSlider::sliderReleased, this, write);
    auto* row = new QHBoxLayout; // owned by the form once added
    row->addWidget(slider, 1);
    row->addWidget(percent);
    add(group, setting, slider, true, row);
    return slider;
}

// refresh calls this itself, since a slider with blocked signals does not announce its new value.
void SettingsView::showPercent(QSlider* slider) {
    if (QLabel* percent = m_percents.value(slider))
        percent->setText(L(QStringLiteral("%d%%"), slider->value()));
}

QWidget* SettingsView::control(Setting setting) const {
    for (const Row& row : m_rows) {
        if (row.setting == setting)
            return row.control;
    }
    return nullptr;
}

QLabel* SettingsView::label(Setting setting) const {
    for (const Row& row : m_rows) {
        if (row.setting == setting)
            return row.label;
    }
    return nullptr;
}

// Refills the list only when its count, a label or a value differs. refresh comes here every
// second while the view shows, and rebuilding an unchanged list would disturb one the user has
// open. A language change alters the labels and so leads to a refill.
void SettingsView::fillChoices(QComboBox* combo, Setting setting) {
    const QList<SettingChoice> choices = m_source.choices(setting);
    bool same = combo->count() == choices.size();
    for (qsizetype i = 0; same && i < choices.size(); ++i) {
        same = combo->itemText(static_cast<int>(i)) == choices[i].label &&
               combo->itemData(static_cast<int>(i)).toString() == choices[i].value.toString();
    }
    if (same)
        return;
    const QSignalBlocker quiet(combo);
    // Drops the selection as well, so the caller has to set the current index again afterwards.
    combo->clear();
    for (const SettingChoice& choice : choices)
        combo->addItem(choice.label, choice.value);
}

// Input in progress wins over the source: a spin box being typed in and a slider being dragged
// keep their own value until the user is done.
void SettingsView::refresh() {
    for (const Row& row : m_rows) {
        const QVariant value = m_source.value(row.setting);
        // Without this, setting a control would emit its change signal and write the value just
        // read back to the source.
        const QSignalBlocker quiet(row.control);
        if (auto* spin = qobject_cast<QSpinBox*>(row.control)) {
            if (!spin->property(editingKey).toBool())
                spin->setValue(value.toInt());
        } else if (auto* check = qobject_cast<QCheckBox*>(row.control)) {
            check->setChecked(value.toBool());
        } else if (auto* combo = qobject_cast<QComboBox*>(row.control)) {
            fillChoices(combo, row.setting);
            combo->setCurrentIndex(indexOf(*combo, value));
        } else if (auto* slider = qobject_cast<QSlider*>(row.control)) {
            if (!slider->isSliderDown())
                slider->setValue(value.toInt());
            showPercent(slider);
        }
        // A setting the desktop does not offer says why in its label, as the menu's row does.
        const std::optional<QString> missing = m_source.unavailable(row.setting);
        // Decided afresh on every pass, so a setting that becomes available is enabled again by
        // itself.
        row.control->setEnabled(!missing);
        const QString text = missing ? L(QStringLiteral("%@: %@"), labelText(row.setting), *missing)
                                     : labelText(row.setting);
        if (row.label)
            row.label->setText(text);
        else if (auto* check = qobject_cast<QCheckBox*>(row.control))
            check->setText(text);
        row.control->setAccessibleName(text);
    }
    // Strict applies to the break screen only: chosen while it is on.
    if (QWidget* strict = control(Setting::breakScreenStrict); strict && strict->isEnabled())
        strict->setEnabled(m_source.value(Setting::breakScreen).toBool());
}

// choiceChanged is delivered queued, so after a change of language the refresh here still runs
// before retranslate, which then refreshes once more.
void SettingsView::follow() {
    // A language changed there is told through choiceChanged, and the texts follow.
    Lang::shared().followStore();
    refresh();
}

// Group titles and the file button are not in m_rows, so refresh does not reach them; they are set
// here first.
void SettingsView::retranslate() {
    m_timer->setTitle(L(QStringLiteral("Hẹn giờ")));
    m_sound->setTitle(L(QStringLiteral("Âm thanh")));
    m_focus->setTitle(L(QStringLiteral("Khi tập trung")));
    m_panel->setTitle(L(QStringLiteral("Thanh trạng thái")));
    m_general->setTitle(L(QStringLiteral("Chung")));
    m_soundFile->setText(L(QStringLiteral("Chọn tệp âm thanh…")));
    m_soundFile->setAccessibleName(m_soundFile->text());
    refresh();
}

void SettingsView::applyStyle() {
    // A setting the desktop does not offer is shown disabled with its reason: still readable.
    m_styling = true;
    // Starts from the application's palette, not the view's own, so repeated calls do not adjust
    // an already adjusted one. Setting it sends a PaletteChange to this view at once, and
    // m_styling keeps changeEvent from calling back in here without end.
    setPalette(Contrast::withReadableDisabledText(QApplication::palette(this)));
    m_styling = false;
}

void SettingsView::changeEvent(QEvent* event) {
    // The theme changed: the application's palette reaches the view as a change of its own.
    if (!m_styling &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        applyStyle();
    QWidget::changeEvent(event);
}

// The store may have changed while the view was hidden, and the timer first fires only after
// followMs, so the values are read at once.
void SettingsView::showEvent(QShowEvent* event) {
    refresh();
    m_follow.start();
    QWidget::showEvent(event);
}

void SettingsView::hideEvent(QHideEvent* event) {
    m_follow.stop();
    QWidget::hideEvent(event);
}

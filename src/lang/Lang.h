#pragma once

#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>

#include <array>
#include <mutex>
#include <optional>

// The interface language the user chose.
enum class AppLanguage { system, vi, en };

// In the order the language submenu shows them.
const std::array<AppLanguage, 3>& allAppLanguages();
QString rawValue(AppLanguage language);
// Nothing for any text but "system", "vi" and "en" (exact, case-sensitive).
std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw);
// "Theo hệ thống" translated; the two language names untranslated.
QString title(AppLanguage language);

// The language choice and the translation table of the current language. Lookups are safe
// from any thread; the choice is read and set on the main thread.
class Lang final : public QObject {
    Q_OBJECT
public:
    static Lang& shared();
    // Drops the shared instance so the next shared() builds a new one (tests).
    static void resetSharedForTesting();

    AppLanguage choice() const { return m_choice; }
    // Notifies subscribers first, then stores, persists and reloads, also for the same value.
    void setChoice(AppLanguage choice);
    // Takes up the choice as the store holds it now, which the user may have edited or removed
    // while Pomari runs; true when it differs from the one in use (choiceChanged is emitted).
    bool followStore();

    // "vi" or "en".
    QString code() const;
    // vi_VN for "vi", en_US otherwise.
    QLocale locale() const;
    // "vi" when the system's first language begins with "vi", else "en"; "en" with no language.
    static QString systemCode();

    // The table's entry for key, or key itself.
    QString translate(const QString& key) const;
    // The table's entry for key, or nothing.
    std::optional<QString> tableFor(const QString& key) const;

Q_SIGNALS:
    // Emitted on every assignment of the choice, before it is stored and the table reloaded:
    // a receiver that shows translated texts connects with Qt::QueuedConnection so that it
    // runs after the setter has returned and sees the new translations.
    void choiceChanged(AppLanguage choice);

private:
    Lang();
    void reload();

    AppLanguage m_choice = AppLanguage::system;
    mutable std::mutex m_lock;
    QHash<QString, QString> m_table;
    QString m_code = QStringLiteral("vi");
};

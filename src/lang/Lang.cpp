#include "lang/Lang.h"

#include "lang/StringsFile.h"
#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/SystemLanguages.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString choiceKey = QStringLiteral("PomLanguage");
const QString appleLanguagesKey = QStringLiteral("AppleLanguages");

// The shared instance: a lock-free read once it exists, so a translation costs only the
// table's own lock.
struct SharedLang {
    std::mutex creation;
    std::unique_ptr<Lang> owner;
    std::atomic<Lang*> instance{nullptr};
};

SharedLang& sharedLang() {
    static SharedLang shared;
    return shared;
}

} // namespace

const std::array<AppLanguage, 3>& allAppLanguages() {
    static constexpr std::array<AppLanguage, 3> all{AppLanguage::system, AppLanguage::vi,
                                                    AppLanguage::en};
    return all;
}

QString rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::vi:
        return QStringLiteral("vi");
    case AppLanguage::en:
        return QStringLiteral("en");
    case AppLanguage::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw) {
    for (const AppLanguage language : allAppLanguages()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

QString title(AppLanguage language) {
    switch (language) {
    case AppLanguage::vi:
        return QStringLiteral("Tiếng Việt");
    case AppLanguage::en:
        return QStringLiteral("English");
    case AppLanguage::system:
        break;
    }
    return L(QStringLiteral("Theo hệ thống"));
}

Lang& Lang::shared() {
    SharedLang& shared = sharedLang();
    if (Lang* lang = shared.instance.load(std::memory_order_acquire))
        return *lang;
    const std::lock_guard guard(shared.creation);
    if (!shared.owner) {
        shared.owner.reset(new Lang);
        // Created on first use, which may be on another thread; its signal's receivers and the
        // setter live on the main thread.
        if (auto* app = QCoreApplication::instance();
            app && app->thread() != QThread::currentThread())
            shared.owner->moveToThread(app->thread());
        shared.instance.store(shared.owner.get(), std::memory_order_release);
    }
    return *shared.owner;
}

void Lang::resetSharedForTesting() {
    SharedLang& shared = sharedLang();
    const std::lock_guard guard(shared.creation);
    shared.instance.store(nullptr, std::memory_order_release);
    shared.owner.reset();
}

Lang::Lang() {
    const QString stored = Defaults::standard().string(choiceKey).value_or(QString());
    // The first assignment neither notifies nor writes back.
    m_choice = appLanguageFromRawValue(stored).value_or(AppLanguage::system);
    reload();
}

bool Lang::followStore() {
    const QString stored = Defaults::standard().string(choiceKey).value_or(QString());
    const AppLanguage choice = appLanguageFromRawValue(stored).value_or(AppLanguage::system);
    if (choice == m_choice)
        return false;
    Q_EMIT choiceChanged(choice);
    m_choice = choice;
    reload();
    return true;
}

void Lang::setChoice(AppLanguage choice) {
    Q_EMIT choiceChanged(choice);
    m_choice = choice;
    Defaults::standard().setObject(choiceKey, rawValue(choice));
    reload();
}

QString Lang::code() const {
    const std::lock_guard guard(m_lock);
    return m_code;
}

QLocale Lang::locale() const {
    // Built once: a locale made from its name costs more than the lookup it serves, and the
    // status item asks for it every second.
    static const QLocale vietnamese(QStringLiteral("vi_VN"));
    static const QLocale english(QStringLiteral("en_US"));
    return code() == u"vi" ? vietnamese : english;
}

QString Lang::systemCode() {
    // The user's own list, never the "AppleLanguages" hint that this application writes: that
    // would only echo the previous choice back.
    QString first;
    if (const QStringList global = SystemLanguages::globalList(); !global.isEmpty()) {
        first = global.first();
    } else {
        const QStringList preferred = SystemLanguages::preferred();
        first = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    }
    return first.startsWith(u"vi") ? QStringLiteral("vi") : QStringLiteral("en");
}

QString Lang::translate(const QString& key) const {
    const std::lock_guard guard(m_lock);
    return m_table.value(key, key);
}

std::optional<QString> Lang::tableFor(const QString& key) const {
    const std::lock_guard guard(m_lock);
    const auto it = m_table.constFind(key);
    if (it == m_table.constEnd())
        return std::nullopt;
    return *it;
}

void Lang::reload() {
    QString code;
    switch (m_choice) {
    case AppLanguage::system:
        code = systemCode();
        break;
    case AppLanguage::vi:
        code = QStringLiteral("vi");
        break;
    case AppLanguage::en:
        code = QStringLiteral("en");
        break;
    }

    // Vietnamese is the source language: its table is the keys themselves, whatever the bundle
    // holds. The file is read before the lock is taken.
    QHash<QString, QString> table;
    if (code != u"vi") {
        const QString path = Bundle::main().resourcePath(QStringLiteral("Localizable"),
                                                         QStringLiteral("strings"), code);
        if (!path.isEmpty())
            table = StringsFile::read(path).value_or(QHash<QString, QString>());
    }

    {
        const std::lock_guard guard(m_lock);
        m_code = code;
        m_table.swap(table);
    }

    // The hint for the platform's own texts, read at the next launch. Written only when it
    // changes: every process that translates comes here (each `pomari status` too), and a
    // needless rewrite of the store could undo what the running Pomari saved meanwhile.
    Defaults& store = Defaults::standard();
    if (m_choice != AppLanguage::system) {
        const QJsonArray hint{code};
        if (store.object(appleLanguagesKey) != QJsonValue(hint))
            store.setObject(appleLanguagesKey, hint);
    } else {
        store.remove(appleLanguagesKey);
    }
}

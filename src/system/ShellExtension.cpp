/*
 * Turns on one GNOME Shell extension over D-Bus. turnOn() asks the shell what it knows of the
 * extension and maps the answer to an Outcome, sending a second call where the extension still has
 * to be enabled. When the shell does not know it but its files are on disk, enableAtNextLogin()
 * has a thread add it to the shell's settings through GIO. Results arrive through the event loop
 * with this object as context, so destroying it first means the callback never runs.
 */
#include "system/ShellExtension.h"

#include "platform/LazyLibrary.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gio/gio.h>

namespace {
const QString shellService = QStringLiteral("org.gnome.Shell");
const QString shellPath = QStringLiteral("/org/gnome/Shell");
const QString extensionsInterface = QStringLiteral("org.gnome.Shell.Extensions");
// Applies to each call by itself: turnOn() may make two in a row, so its answer can take up to 20
// seconds.
constexpr int callTimeoutMs = 10000;

// The states GetExtensionInfo reports (the shell's ExtensionState).
constexpr int stateEnabled = 1;
constexpr int stateError = 3;
constexpr int stateOutOfDate = 4;

// GIO, for the shell's settings; loaded only when they are written.
struct Gio {
    // decltype takes the pointer types from the GIO header; the leading :: names the global
    // function rather than the member being declared.
    decltype(&::g_settings_schema_source_get_default) g_settings_schema_source_get_default =
        nullptr;
    decltype(&::g_settings_schema_source_lookup) g_settings_schema_source_lookup = nullptr;
    decltype(&::g_settings_schema_has_key) g_settings_schema_has_key = nullptr;
    decltype(&::g_settings_schema_unref) g_settings_schema_unref = nullptr;
    decltype(&::g_settings_new_full) g_settings_new_full = nullptr;
    decltype(&::g_settings_get_strv) g_settings_get_strv = nullptr;
    decltype(&::g_settings_set_strv) g_settings_set_strv = nullptr;
    decltype(&::g_settings_sync) g_settings_sync = nullptr;
    decltype(&::g_strfreev) g_strfreev = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;

    static const Gio* load() {
        // A pointer added above needs its line here as well, or it stays null and calling through
        // it crashes.
        return LazyLibrary::load<Gio>("libgio-2.0.so.0", [](LazyLibrary& library, Gio& f) {
            return POMARI_RESOLVE(library, f, g_settings_schema_source_get_default) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_source_lookup) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_has_key) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_new_full) &&
                   POMARI_RESOLVE(library, f, g_settings_get_strv) &&
                   POMARI_RESOLVE(library, f, g_settings_set_strv) &&
                   POMARI_RESOLVE(library, f, g_settings_sync) &&
                   POMARI_RESOLVE(library, f, g_strfreev) &&
                   POMARI_RESOLVE(library, f, g_object_unref);
        });
    }
};

// Adds uuid to org.gnome.shell enabled-extensions, and waits until the settings store has it
// (a later login must find it there); false where the shell's settings are not installed.
bool addToEnabled(const QByteArray& uuid) {
    const Gio* gio = Gio::load();
    if (!gio)
        return false;
    GSettingsSchemaSource* source = gio->g_settings_schema_source_get_default();
    // Looked up first because GSettings aborts the whole program when asked for a schema that is
    // not installed; TRUE also searches the parent sources. A missing key would abort too, hence
    // the has_key test below.
    GSettingsSchema* schema =
        source ? gio->g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema)
        return false;
    GSettings* settings = gio->g_settings_schema_has_key(schema, "enabled-extensions")
                              ? gio->g_settings_new_full(schema, nullptr, nullptr)
                              : nullptr;
    // The settings object keeps its own reference to the schema, so ours can go on either outcome.
    gio->g_settings_schema_unref(schema);
    if (!settings)
        return false;
    gchar** enabled = gio->g_settings_get_strv(settings, "enabled-extensions");
    QList<QByteArray> names;
    for (gchar** name = enabled; name && *name; ++name)
        names.append(QByteArray(*name));
    gio->g_strfreev(enabled);
    bool ok = true;
    // A uuid already listed counts as success and nothing is written, so repeating the call adds
    // no duplicate.
    if (!names.contains(uuid)) {
        names.append(uuid);
        std::vector<const gchar*> list;
        // These pointers borrow from names, which must stay unchanged until the list has been
        // written; the null at the end marks its length for GIO.
        for (const QByteArray& name : names)
            list.push_back(name.constData());
        list.push_back(nullptr);
        ok = gio->g_settings_set_strv(settings, "enabled-extensions", list.data());
        // Setting only queues the write; this blocks until it has been handed over, which is why
        // the function belongs off the main thread.
        gio->g_settings_sync();
    }
    gio->g_object_unref(settings);
    return ok;
}
} // namespace

ShellExtension::ShellExtension(QString uuid, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_uuid(std::move(uuid)), m_bus(std::move(bus)) {}

QStringList ShellExtension::searchPaths() {
    QStringList paths;
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!user.isEmpty())
        paths.append(user + QStringLiteral("/gnome-shell/extensions"));
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share/:/usr/share/");
    // cleanPath drops a trailing slash: "/usr/share/" gives "/usr/share/gnome-shell/extensions".
    for (const QString& dir : system.split(u':', Qt::SkipEmptyParts))
        paths.append(QDir::cleanPath(dir) + QStringLiteral("/gnome-shell/extensions"));
    return paths;
}

bool ShellExtension::installed(const QString& uuid) {
    for (const QString& dir : searchPaths())
        if (QFileInfo::exists(dir + u'/' + uuid + QStringLiteral("/metadata.json")))
            return true;
    return false;
}

// done must hold a function, since it is called unchecked, and each branch calls it or passes it
// on exactly once.
void ShellExtension::turnOn(std::function<void(Outcome)> done) {
    QDBusMessage info = QDBusMessage::createMethodCall(shellService, shellPath, extensionsInterface,
                                                       QStringLiteral("GetExtensionInfo"));
    info << m_uuid;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(info, callTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, call, done = std::move(done)]() mutable {
                call->deleteLater();
                const QDBusPendingReply<QVariantMap> reply = *call;
                if (!reply.isValid()) {
                    done(Outcome::noShell);
                    return;
                }
                const QVariantMap facts = reply.value();
                if (facts.isEmpty()) {
                    // The shell reads the extensions it knows at start.
                    if (installed(m_uuid))
                        enableAtNextLogin(std::move(done));
                    else
                        done(Outcome::notInstalled);
                    return;
                }
                // A missing state reads as 0, which matches none of the cases below and so leads
                // to the enable call, as does 2.
                const int state = qRound(facts.value(QStringLiteral("state")).toDouble());
                if (state == stateEnabled) {
                    done(Outcome::on);
                    return;
                }
                if (state == stateError || state == stateOutOfDate) {
                    done(Outcome::failed);
                    return;
                }
                QDBusMessage enable =
                    QDBusMessage::createMethodCall(shellService, shellPath, extensionsInterface,
                                                   QStringLiteral("EnableExtension"));
                enable << m_uuid;
                auto* turning =
                    new QDBusPendingCallWatcher(m_bus.asyncCall(enable, callTimeoutMs), this);
                connect(turning, &QDBusPendingCallWatcher::finished, this,
                        [turning, done = std::move(done)] {
                            turning->deleteLater();
                            const QDBusPendingReply<bool> answer = *turning;
                            // An error, a timeout and a plain false from the shell all count as
                            // failed.
                            done(answer.isValid() && answer.value() ? Outcome::turnedOn
                                                                    : Outcome::failed);
                        });
            });
}

void ShellExtension::enableAtNextLogin(std::function<void(Outcome)> done) {
    // The settings store is written over the bus and synced before the answer: off the main
    // thread.
    auto ok = std::make_shared<bool>(false);
    // The thread captures the shared flag and a copy of the uuid, not this object, so it can
    // finish after the object is gone. The flag needs no lock: it is read only once the thread has
    // finished.
    QThread* writer = QThread::create([ok, uuid = m_uuid.toUtf8()] { *ok = addToEnabled(uuid); });
    connect(writer, &QThread::finished, this,
            [ok, done = std::move(done)] { done(*ok ? Outcome::afterLogin : Outcome::failed); });
    // The thread has no parent and deletes itself, even when nobody is left to hear the result.
    connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    writer->start();
}

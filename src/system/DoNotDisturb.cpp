#include "system/DoNotDisturb.h"

#include "platform/Defaults.h"
#include "platform/LazyLibrary.h"
#include "system/NotificationsProxy.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonObject>
#include <QThread>

#include <gio/gio.h>

#include <optional>
#include <utility>

namespace {
// A server that does not answer within this time is taken as absent, so that release() and
// restoreLeftover() always finish (quitting waits for them).
constexpr int callTimeoutMs = 5000;

constexpr auto dunstInterface = "org.dunstproject.cmd0";
constexpr auto makoPath = "/fr/emersion/Mako";
constexpr auto makoInterface = "fr.emersion.Mako";
constexpr auto makoMode = "do-not-disturb";
constexpr auto xfconfService = "org.xfce.Xfconf";
constexpr auto xfconfPath = "/org/xfce/Xfconf";
constexpr auto xfconfInterface = "org.xfce.Xfconf";
constexpr auto xfconfChannel = "xfce4-notifyd";
constexpr auto xfconfProperty = "/do-not-disturb";
// Plasma names the application that holds an inhibition from its desktop entry.
constexpr auto desktopEntry = "org.pomari.Pomari";

struct Identity {
    QString name;
    QString vendor;
};

std::optional<Identity>& identityForTesting() {
    static std::optional<Identity> identity;
    return identity;
}

struct Known {
    DoNotDisturb::Backend backend;
    // In the defaults store: the server's program, which outlives the wording of the menu.
    const char* id;
    const char* label;
};

constexpr Known known[] = {
    {DoNotDisturb::Backend::gnomeShell, "gnome-shell", "GNOME Shell"},
    {DoNotDisturb::Backend::xfce, "xfce4-notifyd", "Xfce"},
    {DoNotDisturb::Backend::mate, "mate-notification-daemon", "MATE"},
    {DoNotDisturb::Backend::plasma, "plasma", "KDE Plasma"},
    {DoNotDisturb::Backend::dunst, "dunst", "dunst"},
    {DoNotDisturb::Backend::mako, "mako", "mako"},
};

const Known* find(DoNotDisturb::Backend backend) {
    for (const Known& k : known) {
        if (k.backend == backend)
            return &k;
    }
    return nullptr;
}

const Known* find(const QString& id) {
    for (const Known& k : known) {
        if (id == QLatin1String(k.id))
            return &k;
    }
    return nullptr;
}

// A setting of the desktop. unset: the person never chose, and putting it back resets the key
// to the desktop's default rather than writing the default's value.
struct Setting {
    bool on = false;
    bool unset = false;
};

QJsonValue toJson(const Setting& setting) {
    return setting.unset ? QJsonValue(QJsonValue::Null) : QJsonValue(setting.on);
}

std::optional<Setting> settingFromJson(const QJsonValue& value) {
    if (value.isNull())
        return Setting{false, true};
    if (value.isBool())
        return Setting{value.toBool(), false};
    return std::nullopt;
}

bool isError(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

// The first argument of a reply, unwrapped from its variant when it is one.
QVariant firstArgument(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty())
        return {};
    const QVariant arg = reply.arguments().constFirst();
    if (arg.canConvert<QDBusVariant>())
        return arg.value<QDBusVariant>().variant();
    return arg;
}
} // namespace

// What turns one desktop's do-not-disturb on and off. Every answer arrives through a callback
// that may run before the call returns.
class DoNotDisturb::Switch {
public:
    using Read = std::function<void(std::optional<Setting>)>;
    using Written = std::function<void(bool ok)>;

    Switch(QDBusConnection bus, QObject* context) : m_bus(std::move(bus)), m_context(context) {}
    virtual ~Switch() = default;
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

    // Nothing when the desktop could not be asked.
    virtual void read(Read done) = 0;
    virtual void write(const Setting& setting, Written done) = 0;
    // The setting outlives the server (a settings store rather than the server's memory): a
    // setting that could not be put back now is kept for a later try.
    virtual bool lasting() const = 0;
    // What engage() changed must be stored against a crash (not an inhibition, which the
    // server ends itself when our connection does).
    virtual bool stored() const { return true; }

    // The person's setting before engage() changed it.
    Setting previous;

protected:
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
        auto* watcher =
            new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), m_context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context,
                         [watcher, done = std::move(done)] {
                             watcher->deleteLater();
                             done(watcher->reply());
                         });
    }

    QDBusConnection m_bus;
    QObject* m_context;
};

namespace {
using Switch = DoNotDisturb::Switch;

QDBusMessage notificationsCall(const char* path, const char* interface, const char* method) {
    return QDBusMessage::createMethodCall(QLatin1String(NotificationsProxy::service),
                                          QLatin1String(path), QLatin1String(interface),
                                          QLatin1String(method));
}

// dunst: paused holds notifications back and shows them when it ends. The pause lives in the
// server only.
class DunstSwitch final : public Switch {
public:
    using Switch::Switch;

    void read(Read done) override {
        QDBusMessage get =
            notificationsCall(NotificationsProxy::path, "org.freedesktop.DBus.Properties", "Get");
        get << QLatin1String(dunstInterface) << QStringLiteral("paused");
        call(get, [done = std::move(done)](const QDBusMessage& reply) {
            const QVariant paused = firstArgument(reply);
            if (isError(reply) || paused.typeId() != QMetaType::Bool)
                done(std::nullopt);
            else
                done(Setting{paused.toBool(), false});
        });
    }

    void write(const Setting& setting, Written done) override {
        // Set on the server that also takes our notifications: one posted after the answer
        // arrives after the pause ended.
        QDBusMessage set =
            notificationsCall(NotificationsProxy::path, "org.freedesktop.DBus.Properties", "Set");
        set << QLatin1String(dunstInterface) << QStringLiteral("paused")
            << QVariant::fromValue(QDBusVariant(setting.on));
        call(set, [done = std::move(done)](const QDBusMessage& reply) { done(!isError(reply)); });
    }

    bool lasting() const override { return false; }
};

// mako: a mode among the active ones, kept in the server only. The others stay as they are.
class MakoSwitch final : public Switch {
public:
    using Switch::Switch;

    void read(Read done) override {
        listModes([done = std::move(done)](std::optional<QStringList> modes) {
            if (!modes)
                done(std::nullopt);
            else
                done(Setting{modes->contains(QLatin1String(makoMode)), false});
        });
    }

    void write(const Setting& setting, Written done) override {
        const bool on = setting.on;
        listModes([this, on, done = std::move(done)](std::optional<QStringList> modes) mutable {
            if (!modes) {
                done(false);
                return;
            }
            modes->removeAll(QLatin1String(makoMode));
            if (on)
                modes->append(QLatin1String(makoMode));
            QDBusMessage set = notificationsCall(makoPath, makoInterface, "SetModes");
            set << *modes;
            call(set,
                 [done = std::move(done)](const QDBusMessage& reply) { done(!isError(reply)); });
        });
    }

    bool lasting() const override { return false; }

private:
    void listModes(std::function<void(std::optional<QStringList>)> done) {
        call(notificationsCall(makoPath, makoInterface, "ListModes"),
             [done = std::move(done)](const QDBusMessage& reply) {
                 const QVariant modes = firstArgument(reply);
                 if (isError(reply) || !modes.canConvert<QStringList>())
                     done(std::nullopt);
                 else
                     done(modes.toStringList());
             });
    }
};

// Xfce: xfce4-notifyd follows its xfconf channel. A property the person never set reads as
// absent, and is removed again when put back.
class XfceSwitch final : public Switch {
public:
    using Switch::Switch;

    void read(Read done) override {
        call(xfconf("GetProperty"), [done = std::move(done)](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage &&
                reply.errorName() == QLatin1String("org.xfce.Xfconf.Error.PropertyNotFound")) {
                done(Setting{false, true});
                return;
            }
            const QVariant value = firstArgument(reply);
            if (isError(reply) || value.typeId() != QMetaType::Bool)
                done(std::nullopt);
            else
                done(Setting{value.toBool(), false});
        });
    }

    void write(const Setting& setting, Written done) override {
        QDBusMessage change = xfconf(setting.unset ? "ResetProperty" : "SetProperty");
        if (setting.unset)
            change << false; // not recursive
        else
            change << QVariant::fromValue(QDBusVariant(setting.on));
        call(change, [this, done = std::move(done)](const QDBusMessage& reply) mutable {
            if (isError(reply)) {
                done(false);
                return;
            }
            // xfconfd answers before it tells the channel's readers (xfce4-notifyd among
            // them) of the change; its answer to a second call comes after that, so a
            // notification posted once it is here meets the new setting.
            call(xfconf("PropertyExists"),
                 [done = std::move(done)](const QDBusMessage&) { done(true); });
        });
    }

    bool lasting() const override { return true; }

private:
    static QDBusMessage xfconf(const char* method) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(xfconfService), QLatin1String(xfconfPath),
                                           QLatin1String(xfconfInterface), QLatin1String(method));
        message << QLatin1String(xfconfChannel) << QLatin1String(xfconfProperty);
        return message;
    }
};

// GIO is loaded when the desktop's settings are first read: it and the libraries it needs are
// not loaded at launch.
struct Gio {
    decltype(&::g_settings_get_user_value) g_settings_get_user_value = nullptr;
    decltype(&::g_variant_unref) g_variant_unref = nullptr;
    decltype(&::g_settings_get_boolean) g_settings_get_boolean = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_settings_reset) g_settings_reset = nullptr;
    decltype(&::g_settings_set_boolean) g_settings_set_boolean = nullptr;
    decltype(&::g_settings_sync) g_settings_sync = nullptr;
    decltype(&::g_settings_schema_source_get_default) g_settings_schema_source_get_default =
        nullptr;
    decltype(&::g_settings_schema_source_lookup) g_settings_schema_source_lookup = nullptr;
    decltype(&::g_settings_schema_has_key) g_settings_schema_has_key = nullptr;
    decltype(&::g_settings_schema_get_key) g_settings_schema_get_key = nullptr;
    decltype(&::g_variant_type_equal) g_variant_type_equal = nullptr;
    decltype(&::g_settings_schema_key_get_value_type) g_settings_schema_key_get_value_type =
        nullptr;
    decltype(&::g_settings_new_full) g_settings_new_full = nullptr;
    decltype(&::g_settings_schema_key_unref) g_settings_schema_key_unref = nullptr;
    decltype(&::g_settings_schema_unref) g_settings_schema_unref = nullptr;

    // Null when GIO or one of its functions is missing.
    static const Gio* load() {
        return LazyLibrary::load<Gio>("libgio-2.0.so.0", [](LazyLibrary& library, Gio& f) {
            return POMARI_RESOLVE(library, f, g_settings_get_user_value) &&
                   POMARI_RESOLVE(library, f, g_variant_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_get_boolean) &&
                   POMARI_RESOLVE(library, f, g_object_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_reset) &&
                   POMARI_RESOLVE(library, f, g_settings_set_boolean) &&
                   POMARI_RESOLVE(library, f, g_settings_sync) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_source_get_default) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_source_lookup) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_has_key) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_get_key) &&
                   POMARI_RESOLVE(library, f, g_variant_type_equal) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_key_get_value_type) &&
                   POMARI_RESOLVE(library, f, g_settings_new_full) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_key_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_unref);
        });
    }
};

// GNOME Shell and MATE: a boolean GSettings key, read by the server when a notification
// arrives. Through GIO, so that the desktop's own backend (dconf) is used and the schema and key
// are checked before anything is written.
class GSettingsSwitch final : public Switch {
public:
    // inverted: the key says whether notifications show, the opposite of do-not-disturb.
    GSettingsSwitch(QDBusConnection bus, QObject* context, const char* schema, const char* key,
                    bool inverted)
        : Switch(std::move(bus), context), m_gio(Gio::load()), m_schema(schema), m_key(key),
          m_inverted(inverted) {}

    void read(Read done) override {
        GSettings* settings = open();
        if (!settings) {
            done(std::nullopt);
            return;
        }
        GVariant* user = m_gio->g_settings_get_user_value(settings, m_key);
        const bool unset = user == nullptr;
        if (user)
            m_gio->g_variant_unref(user);
        const bool value = m_gio->g_settings_get_boolean(settings, m_key);
        m_gio->g_object_unref(settings);
        done(Setting{value != m_inverted, unset});
    }

    void write(const Setting& setting, Written done) override {
        GSettings* settings = open();
        if (!settings) {
            done(false);
            return;
        }
        bool ok = true;
        if (setting.unset)
            m_gio->g_settings_reset(settings, m_key);
        else
            ok = m_gio->g_settings_set_boolean(settings, m_key, setting.on != m_inverted);
        m_gio->g_object_unref(settings);
        if (!ok) {
            done(false);
            return;
        }
        // The write reaches the store asynchronously; g_settings_sync() waits until it is
        // there, after which every reader, the notification server too, reads the new value.
        // It blocks, hence its own thread.
        QThread* sync = QThread::create([flush = m_gio->g_settings_sync] { flush(); });
        QObject::connect(sync, &QThread::finished, m_context,
                         [done = std::move(done)] { done(true); });
        QObject::connect(sync, &QThread::finished, sync, &QObject::deleteLater);
        sync->start();
    }

    bool lasting() const override { return true; }

private:
    // Nothing when the schema is not installed, lacks the key or holds another type there.
    GSettings* open() const {
        if (!m_gio)
            return nullptr;
        GSettingsSchemaSource* source = m_gio->g_settings_schema_source_get_default();
        if (!source)
            return nullptr;
        GSettingsSchema* schema = m_gio->g_settings_schema_source_lookup(source, m_schema, TRUE);
        if (!schema)
            return nullptr;
        GSettings* settings = nullptr;
        if (m_gio->g_settings_schema_has_key(schema, m_key)) {
            GSettingsSchemaKey* key = m_gio->g_settings_schema_get_key(schema, m_key);
            if (m_gio->g_variant_type_equal(m_gio->g_settings_schema_key_get_value_type(key),
                                            G_VARIANT_TYPE_BOOLEAN))
                settings = m_gio->g_settings_new_full(schema, nullptr, nullptr);
            m_gio->g_settings_schema_key_unref(key);
        }
        m_gio->g_settings_schema_unref(schema);
        return settings;
    }

    const Gio* m_gio;
    const char* m_schema;
    const char* m_key;
    bool m_inverted;
};

// KDE Plasma: an inhibition of our own beside the person's do-not-disturb, which it leaves
// alone. The server drops it when our connection ends, so a crash needs nothing stored.
class PlasmaSwitch final : public Switch {
public:
    PlasmaSwitch(QDBusConnection bus, QObject* context, QString reason)
        : Switch(std::move(bus), context), m_reason(std::move(reason)) {}

    void read(Read done) override { done(Setting{m_cookie != 0, false}); }

    void write(const Setting& setting, Written done) override {
        if (!setting.on) {
            QDBusMessage uninhibit = notificationsCall(NotificationsProxy::path,
                                                       NotificationsProxy::interface, "UnInhibit");
            uninhibit << m_cookie;
            m_cookie = 0;
            // An inhibition the person ended from the panel is already gone: nothing to report.
            call(uninhibit, [done = std::move(done)](const QDBusMessage&) { done(true); });
            return;
        }
        QDBusMessage inhibit =
            notificationsCall(NotificationsProxy::path, NotificationsProxy::interface, "Inhibit");
        inhibit << QLatin1String(desktopEntry) << m_reason << QVariantMap();
        call(inhibit, [this, done = std::move(done)](const QDBusMessage& reply) {
            const QVariant cookie = firstArgument(reply);
            if (isError(reply) || cookie.typeId() != QMetaType::UInt || cookie.toUInt() == 0) {
                done(false);
                return;
            }
            m_cookie = cookie.toUInt();
            done(true);
        });
    }

    bool lasting() const override { return false; }
    bool stored() const override { return false; }

private:
    QString m_reason;
    uint m_cookie = 0;
};

std::shared_ptr<Switch> makeSwitch(DoNotDisturb::Backend backend, const QDBusConnection& bus,
                                   QObject* context, const QString& reason = {}) {
    using B = DoNotDisturb::Backend;
    switch (backend) {
    case B::gnomeShell:
        return std::make_shared<GSettingsSwitch>(bus, context, "org.gnome.desktop.notifications",
                                                 "show-banners", true);
    case B::mate:
        return std::make_shared<GSettingsSwitch>(bus, context, "org.mate.NotificationDaemon",
                                                 "do-not-disturb", false);
    case B::xfce:
        return std::make_shared<XfceSwitch>(bus, context);
    case B::plasma:
        return std::make_shared<PlasmaSwitch>(bus, context, reason);
    case B::dunst:
        return std::make_shared<DunstSwitch>(bus, context);
    case B::mako:
        return std::make_shared<MakoSwitch>(bus, context);
    case B::none:
        break;
    }
    return nullptr;
}

void store(DoNotDisturb::Backend backend, const Setting& previous) {
    Defaults::standard().setObject(
        QLatin1String(DoNotDisturb::storeKey),
        QJsonObject{{QStringLiteral("backend"), QLatin1String(find(backend)->id)},
                    {QStringLiteral("previous"), toJson(previous)}});
}

void forget() {
    Defaults::standard().remove(QLatin1String(DoNotDisturb::storeKey));
}
} // namespace

DoNotDisturb::DoNotDisturb(QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::sessionBus()) {
    // Another server may take over (a desktop restarts its own, or the person switches): the
    // backend follows it.
    auto* watcher = new QDBusServiceWatcher(QLatin1String(NotificationsProxy::service), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this] { enqueue([this](std::function<void()> done) { detect(std::move(done)); }); });
    enqueue([this](std::function<void()> done) { detect(std::move(done)); });
}

DoNotDisturb::~DoNotDisturb() = default;

QString DoNotDisturb::backendName() const {
    const Known* k = find(m_backend);
    return k ? QLatin1String(k->label) : QString();
}

DoNotDisturb::Backend DoNotDisturb::backendFor(const QString& name, const QString& vendor) {
    // As the servers give them: gnome-shell/GNOME (GNOME's older notification-daemon says
    // "Notification Daemon"/GNOME, and ignores show-banners), Xfce Notify Daemon/Xfce,
    // Notification Daemon/MATE, Plasma/KDE, dunst/knopwob, mako/emersion.
    if (name == QLatin1String("gnome-shell"))
        return Backend::gnomeShell;
    if (name == QLatin1String("Xfce Notify Daemon"))
        return Backend::xfce;
    if (vendor == QLatin1String("MATE") && name == QLatin1String("Notification Daemon"))
        return Backend::mate;
    if (name == QLatin1String("Plasma") && vendor == QLatin1String("KDE"))
        return Backend::plasma;
    if (name == QLatin1String("dunst"))
        return Backend::dunst;
    if (name == QLatin1String("mako"))
        return Backend::mako;
    return Backend::none;
}

void DoNotDisturb::setServerForTesting(const QString& name, const QString& vendor) {
    if (name.isEmpty())
        identityForTesting().reset();
    else
        identityForTesting() = Identity{name, vendor};
}

void DoNotDisturb::engage(const QString& reason) {
    enqueue([this, reason](std::function<void()> done) { doEngage(reason, std::move(done)); });
}

void DoNotDisturb::release(std::function<void()> then) {
    enqueue([this, then = std::move(then)](std::function<void()> done) {
        doRelease([then, done = std::move(done)] {
            if (then)
                then();
            done();
        });
    });
}

void DoNotDisturb::restoreLeftover(std::function<void()> then) {
    enqueue([this, then = std::move(then)](std::function<void()> done) {
        restoreStored([then, done = std::move(done)] {
            if (then)
                then();
            done();
        });
    });
}

void DoNotDisturb::enqueue(Step step) {
    m_steps.push_back(std::move(step));
    // Started from the event loop, so that every callback runs after the call that asked.
    if (!m_running) {
        m_running = true;
        QMetaObject::invokeMethod(this, &DoNotDisturb::runNext, Qt::QueuedConnection);
    }
}

void DoNotDisturb::runNext() {
    if (m_steps.empty()) {
        m_running = false;
        return;
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    // The next step starts from the event loop too: a step that finished at once does not nest
    // the following ones.
    step([this] { QMetaObject::invokeMethod(this, &DoNotDisturb::runNext, Qt::QueuedConnection); });
}

void DoNotDisturb::detect(std::function<void()> done) {
    if (const auto& identity = identityForTesting()) {
        takeServer(identity->name, identity->vendor);
        done();
        return;
    }
    if (!m_bus.isConnected()) {
        takeServer({}, {});
        done();
        return;
    }
    const QDBusMessage call = notificationsCall(
        NotificationsProxy::path, NotificationsProxy::interface, "GetServerInformation");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, done = std::move(done)] {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                const QVariantList args = reply.arguments();
                if (isError(reply) || args.size() < 2)
                    takeServer({}, {});
                else
                    takeServer(args.at(0).toString(), args.at(1).toString());
                done();
            });
}

void DoNotDisturb::takeServer(const QString& name, const QString& vendor) {
    m_serverName = name;
    const Backend backend = name.isEmpty() ? Backend::none : backendFor(name, vendor);
    if (backend == m_backend)
        return;
    const bool wasAvailable = available();
    m_backend = backend;
    if (available() != wasAvailable)
        Q_EMIT availableChanged(available());
}

void DoNotDisturb::doEngage(const QString& reason, std::function<void()> done) {
    if (m_engaged) {
        done();
        return;
    }
    // The server of this moment, not the one of the last answer.
    detect([this, reason, done = std::move(done)]() mutable {
        if (!available()) {
            done();
            return;
        }
        // Whatever an earlier run left on is put back first: it, not that run's change, is
        // the person's setting.
        restoreStored([this, reason, done = std::move(done)]() mutable {
            std::shared_ptr<Switch> sw = makeSwitch(m_backend, m_bus, this, reason);
            const Backend backend = m_backend;
            sw->read([this, sw, backend, done = std::move(done)](std::optional<Setting> now) {
                if (!now) {
                    done();
                    return;
                }
                if (now->on) {
                    // The person's own: theirs to end, nothing to put back.
                    m_active.reset();
                    setEngaged(true);
                    done();
                    return;
                }
                sw->previous = *now;
                // Stored before the change: a crash at any later moment finds it.
                if (sw->stored())
                    store(backend, *now);
                sw->write(Setting{true, false}, [this, sw, done = std::move(done)](bool ok) {
                    if (!ok) {
                        if (sw->stored())
                            forget();
                        done();
                        return;
                    }
                    m_active = sw;
                    setEngaged(true);
                    done();
                });
            });
        });
    });
}

void DoNotDisturb::doRelease(std::function<void()> done) {
    if (!m_engaged) {
        done();
        return;
    }
    std::shared_ptr<Switch> sw = std::move(m_active);
    m_active.reset();
    if (!sw) {
        setEngaged(false);
        done();
        return;
    }
    auto finish = [this, done = std::move(done)] {
        setEngaged(false);
        done();
    };
    sw->read([sw, finish = std::move(finish)](std::optional<Setting> now) mutable {
        if (!now) {
            // Out of reach: a setting that outlives the server is tried again at the next
            // launch; one that lived in the server only ended with it.
            if (sw->stored() && !sw->lasting())
                forget();
            finish();
            return;
        }
        if (!now->on) {
            // The person ended it themselves: their choice stands.
            if (sw->stored())
                forget();
            finish();
            return;
        }
        sw->write(sw->previous, [sw, finish = std::move(finish)](bool ok) mutable {
            if (sw->stored() && (ok || !sw->lasting()))
                forget();
            finish();
        });
    });
}

void DoNotDisturb::restoreStored(std::function<void()> done) {
    const std::optional<QJsonObject> stored =
        Defaults::standard().dictionary(QLatin1String(storeKey));
    // While engaged, what is stored is this run's own, put back by release().
    if (!stored || m_engaged) {
        done();
        return;
    }
    const Known* k = find(stored->value(QStringLiteral("backend")).toString());
    const std::optional<Setting> previous =
        settingFromJson(stored->value(QStringLiteral("previous")));
    std::shared_ptr<Switch> sw = k ? makeSwitch(k->backend, m_bus, this) : nullptr;
    if (!sw || !previous || !sw->stored()) {
        forget();
        done();
        return;
    }
    sw->read([sw, previous, done = std::move(done)](std::optional<Setting> now) mutable {
        if (!now) {
            if (!sw->lasting())
                forget();
            done();
            return;
        }
        if (!now->on) {
            forget();
            done();
            return;
        }
        sw->write(*previous, [sw, done = std::move(done)](bool ok) {
            if (ok || !sw->lasting())
                forget();
            done();
        });
    });
}

void DoNotDisturb::setEngaged(bool engaged) {
    if (engaged == m_engaged)
        return;
    m_engaged = engaged;
    Q_EMIT engagedChanged(engaged);
}

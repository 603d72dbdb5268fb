// The display's sources, from the module beside the tray program.
#include "system/DisplayIdle.h"
#include "system/IdleSources.h"

#include "platform/Bundle.h"

#include <QFileInfo>
#include <QLibrary>

namespace {
using Create = DisplayIdle* (*)(const QByteArray&, DisplayIdleEvents*);

// The module's entry point of that name; null, with the reason in error, when it cannot be
// loaded. The module stays loaded: what it made must outlive any unloading.
Create creator(const char* name, QString& error) {
    // The message built here carries the full path looked up, so a missing module can be told
    // apart from one that exists but fails to load, which is reported below in the loader's own
    // words.
    const QString path = Bundle::modulePath(DisplayIdle::moduleName);
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("The module %1 is missing.").arg(path);
        return nullptr;
    }
    // resolve() loads the library on demand, and destroying a QLibrary does not unload it, so the
    // returned pointer stays valid after module goes out of scope.
    QLibrary module(path);
    auto create = reinterpret_cast<Create>(module.resolve(name));
    // Covers both a library that does not load and one without that symbol; errorString() tells
    // which.
    if (!create)
        error = module.errorString();
    return create;
}

// Hands what the module's source reports to the source's signals.
class Relay final : public DisplayIdleEvents {
public:
    explicit Relay(IdleSource& to) : m_to(to) {}
    void opened() override { Q_EMIT m_to.opened(); }
    void unusable(const QString& reason) override { Q_EMIT m_to.unusable(reason); }
    void idleTime(std::chrono::milliseconds idle) override { Q_EMIT m_to.idleTime(idle); }
    void queryFailed(const QString& reason) override { Q_EMIT m_to.queryFailed(reason); }
    void idleReached() override { Q_EMIT m_to.idleReached(); }
    void inputResumed() override { Q_EMIT m_to.inputResumed(); }

private:
    IdleSource& m_to;
};

// Stands for a display source before and after its module is loaded. Name and features are given
// at construction, so asking for them loads nothing; open() loads the module, and from then on
// calls go to the source it made, whose reports come back through the relay.
class DisplayIdleSource final : public IdleSource {
    Q_OBJECT
public:
    DisplayIdleSource(QString name, int features, const char* creatorName, QByteArray display)
        : m_name(std::move(name)), m_features(features), m_creatorName(creatorName),
          m_display(std::move(display)) {}

    QString name() const override { return m_source ? m_source->name() : m_name; }
    int features() const override { return m_features; }

    void open() override {
        QString error;
        if (const Create create = creator(m_creatorName, error))
            m_source.reset(create(m_display, &m_relay));
        // After a failed load there is no source to forward to, so the loader's reason goes out as
        // unusable() and nothing is opened.
        if (!m_source) {
            Q_EMIT unusable(error);
            return;
        }
        m_source->open();
    }
    void queryIdleTime() override {
        // A query before a successful open() still gets an answer, as a failure; the watch
        // functions below simply do nothing then.
        if (m_source)
            m_source->queryIdleTime();
        else
            Q_EMIT queryFailed(QStringLiteral("The source is not open."));
    }
    void startWatch(std::chrono::milliseconds threshold) override {
        if (m_source)
            m_source->startWatch(threshold);
    }
    void watchForInput() override {
        if (m_source)
            m_source->watchForInput();
    }
    void stopWatch() override {
        if (m_source)
            m_source->stopWatch();
    }

private:
    QString m_name;
    int m_features;
    // Kept as a bare pointer, not copied: the text must outlive this object, as the string
    // literals passed by the factories below do.
    const char* m_creatorName;
    QByteArray m_display;
    Relay m_relay{*this};
    // Goes before the relay it reports to.
    std::unique_ptr<DisplayIdle> m_source;
};
} // namespace

std::unique_ptr<IdleSource> IdleSources::x11(const QByteArray& display) {
    return std::make_unique<DisplayIdleSource>(QStringLiteral("x11"), IdleSource::answersQueries,
                                               "pomariCreateX11Idle", display);
}

std::unique_ptr<IdleSource> IdleSources::wayland(const QByteArray& display) {
    return std::make_unique<DisplayIdleSource>(QStringLiteral("wayland"), IdleSource::notifies,
                                               "pomariCreateWaylandIdle", display);
}

#include "DisplayIdleSources.moc"

/*
 * Points process-wide state at values a test controls and puts it back afterwards: settings and
 * bundle paths, the clocks, the time zone and the answers to dialogs. Each constructor installs
 * its replacement and the matching destructor undoes it, so the objects' lifetimes mark the span
 * in which code under test sees them. Destroying a TestEnvironment or a ManualClock clears the
 * override instead of bringing back an earlier one, so two of a kind must not overlap.
 */
#include "support/TestEnvironment.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Symbols.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

TestEnvironment::TestEnvironment(const QJsonObject& info) {
    // Comes before any global change, because the destructor does not run for an object whose
    // constructor throws.
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary directory");
    QDir().mkpath(configDir());
    QDir().mkpath(bundleDir());
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so this
    // flag decides between restoring and unsetting.
    m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configDir().toUtf8());
    Defaults::setStandardPathForTesting(defaultsFile());
    Bundle::setMainForTesting(bundleDir());
    // Cleared together with each change of bundle, so that nothing cached under the previous one
    // carries over.
    Symbols::clearCacheForTesting();
    if (!info.isEmpty())
        writeInfo(info);
}

TestEnvironment::~TestEnvironment() {
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
    // Runs before m_dir is destroyed and its folder deleted, so the overrides never point at a
    // folder that is gone.
    Defaults::setStandardPathForTesting({});
    Bundle::setMainForTesting({});
    Symbols::clearCacheForTesting();
}

QString TestEnvironment::configDir() const {
    return m_dir.path() + QStringLiteral("/config");
}
QString TestEnvironment::bundleDir() const {
    return m_dir.path() + QStringLiteral("/bundle");
}
QString TestEnvironment::defaultsFile() const {
    return configDir() + QStringLiteral("/pomari/defaults.json");
}
Defaults& TestEnvironment::defaults() {
    return Defaults::standard();
}

void TestEnvironment::writeInfo(const QJsonObject& info) {
    QFile f(bundleDir() + QStringLiteral("/Info.json"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write Info.json");
    f.write(QJsonDocument(info).toJson());
}

void TestEnvironment::writeStrings(const QString& code, const QByteArray& content) {
    const QString dir = bundleDir() + u'/' + code + QStringLiteral(".lproj");
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/Localizable.strings"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write Localizable.strings");
    f.write(content);
}

void TestEnvironment::installEnglishTable() {
    QFile f(QStringLiteral(POMARI_SOURCE_DIR "/resources/en.lproj/Localizable.strings"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no English table in the source tree");
    writeStrings(QStringLiteral("en"), f.readAll());
}

// The default noon is local to the zone in force at this moment: at UTC+7 the clock holds 05:00
// UTC. A ScopedTimeZone that should affect it has to be created first.
ManualClock::ManualClock(QDateTime start)
    : m_now((start.isValid() ? start : QDateTime(QDate(2026, 3, 10), QTime(12, 0))).toUTC()) {
    // Both sources read this object through its address, so the destructor must remove them.
    Clock::setSource([this] { return m_now; });
    Clock::setElapsedSource([this] { return m_elapsed; });
}

ManualClock::~ManualClock() {
    Clock::setSource({});
    Clock::setElapsedSource({});
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // Left without a value when TZ was unset, which the destructor tells apart from a TZ that was
    // set but empty.
    if (qEnvironmentVariableIsSet("TZ"))
        m_old = qgetenv("TZ");
    switchTo(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_old)
        qputenv("TZ", *m_old);
    else
        qunsetenv("TZ");
    tzset();
}

void ScopedTimeZone::switchTo(const char* zone) {
    qputenv("TZ", zone);
    // The C library reads TZ again only when asked to.
    tzset();
}

int RecordingDialogs::runAlert(const AlertRequest& request) {
    alerts.push_back(request);
    if (answers.empty())
        return 0;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

namespace {
// Takes answers in order and uses each once: two queued paths serve two calls, and a third gets an
// empty string.
QString nextOf(std::deque<QString>& answers) {
    if (answers.empty())
        return {};
    QString path = answers.front();
    answers.pop_front();
    return path;
}
} // namespace

QString RecordingDialogs::chooseSaveFile(const SaveRequest& request) {
    saves.push_back(request);
    return nextOf(savePaths);
}

QString RecordingDialogs::chooseOpenFile(const OpenRequest& request) {
    opens.push_back(request);
    return nextOf(openPaths);
}

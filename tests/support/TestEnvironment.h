#pragma once

#include "platform/Dialogs.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QTemporaryDir>

#include <deque>
#include <optional>

class Defaults;

// A fresh per-test world in a temporary directory: the defaults store, XDG_CONFIG_HOME and
// the main bundle (Info.json, translations) all point into it until destruction.
class TestEnvironment {
public:
    explicit TestEnvironment(const QJsonObject& info = {});
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString path() const { return m_dir.path(); }
    QString configDir() const;
    QString bundleDir() const;
    QString defaultsFile() const;
    Defaults& defaults();

    void writeInfo(const QJsonObject& info);
    void writeStrings(const QString& code, const QByteArray& content);
    // Copies the shipped English table into the bundle.
    void installEnglishTable();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfigHome;
    bool m_hadConfigHome = false;
};

// A wall clock that only moves when told to. It holds an instant (UTC): a moment given in local
// time is fixed in the zone current when it is given, so a later zone change does not move it.
class ManualClock {
public:
    // Noon on a fixed local date unless given.
    explicit ManualClock(QDateTime start = {});
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    QDateTime now() const { return m_now; }
    // Time passes (or, backwards, is undone) up to moment: both clocks move.
    void set(const QDateTime& moment) {
        m_elapsed += m_now.msecsTo(moment.toUTC());
        m_now = moment.toUTC();
    }
    void advance(double seconds) {
        const qint64 ms = qRound64(seconds * 1000.0);
        m_now = m_now.addMSecs(ms);
        m_elapsed += ms;
    }
    // Someone sets the system's clock: no time passes.
    void setWallClock(const QDateTime& moment) { m_now = moment.toUTC(); }

private:
    QDateTime m_now;
    qint64 m_elapsed = 1'000'000;
};

// Sets the process's local time zone (TZ) for a scope and puts the previous one back. The
// zone may be switched again within the scope, as a user changing the system zone would.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void switchTo(const char* zone);

private:
    std::optional<QByteArray> m_old;
};

// Dialogs that record what would have been shown and answer from a queue (default 0).
class RecordingDialogs final : public Dialogs {
public:
    RecordingDialogs() { Dialogs::setCurrent(this); }
    ~RecordingDialogs() override { Dialogs::setCurrent(nullptr); }

    int runAlert(const AlertRequest& request) override;
    void showAbout(const AboutRequest& request) override { abouts.push_back(request); }
    void openUrl(const QUrl& url) override { urls.push_back(url); }
    // Answers with the first of savePaths (cancels when there is none) and keeps the request.
    QString chooseSaveFile(const SaveRequest& request) override;
    // The same for opening, from openPaths.
    QString chooseOpenFile(const OpenRequest& request) override;

    std::deque<int> answers;
    std::deque<QString> savePaths;
    std::vector<SaveRequest> saves;
    std::deque<QString> openPaths;
    std::vector<OpenRequest> opens;
    std::vector<AlertRequest> alerts;
    std::vector<AboutRequest> abouts;
    std::vector<QUrl> urls;
};

#pragma once

#include "updater/HttpFetcher.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QMenu;
class QTimer;

// Checks the signed update feed at launch and every six hours, and on demand from the menu.
// Lives on the main thread; its requests suspend a check without blocking the thread.
class UpdateChecker final : public QObject {
    Q_OBJECT
public:
    // An update to announce.
    struct Available {
        QString version;
        qint64 build = 0;
        // In the interface language; possibly empty.
        QStringList notes;

        friend bool operator==(const Available&, const Available&) = default;
    };

    static constexpr std::chrono::milliseconds checkInterval = std::chrono::hours(6);
    // For each request's whole transfer.
    static constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);

    // Created on first use; reads the bundle's information dictionary then and never again.
    static UpdateChecker& shared();
    // Drops the shared checker, with its periodic task and requests, so that the next shared()
    // reads the bundle afresh (tests).
    static void resetSharedForTesting();

    // Begins the periodic checks: the first on the next turn of the event loop, each later one
    // checkInterval after the previous one began. Does nothing when the task already exists;
    // without a feed address no task is created and a later call tries again.
    void start();
    bool isRunning() const { return m_loop != nullptr; }
    // When the next periodic check is due, on Clock::elapsed(); -1 before the first has begun.
    qint64 nextCheckDue() const { return m_nextDue; }
    // What each request's whole transfer may take.
    std::chrono::milliseconds requestLimit() const { return m_timeout; }

    // One check. Never fails: every outcome ends in available and, for a manual check, in
    // message. Ends with checkFinished.
    QCoro::Task<> check(bool manual);

    // Hands downloadPageURL to the browser; nothing without one.
    void openDownloadPage();

    const std::optional<Available>& available() const { return m_available; }
    void setAvailable(std::optional<Available> value);
    // The outcome of the last manual check until its dialog has shown it.
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> value);

    // "CFBundleName", or "Pom".
    QString appName() const;
    // appName in lower case: the application's id in the feed.
    QString appID() const;
    // "CFBundleShortVersionString", or "0".
    QString currentVersion() const;
    // "CFBundleVersion" read by buildNumber().
    qint64 currentBuild() const;
    // "PomUpdateFeedURL" read by validFeedURL().
    std::optional<QUrl> feedURL() const;
    // downloadPage() for the feed address, appID and currentVersion.
    std::optional<QUrl> downloadPageURL() const;

    // An optional sign and ASCII digits, within 64 bits; 0 for any other text.
    static qint64 buildNumber(const QString& text);
    // https with any host; http only on the loopback host ("localhost" or "127.0.0.1"); any
    // other address, one without a host included, is none. Returned exactly as parsed.
    static std::optional<QUrl> validFeedURL(const QString& text);
    // The feed's folder, then apps/<appID>/, with the query replaced by installed=ID:VERSION.
    static std::optional<QUrl> downloadPage(const QUrl& feedURL, const QString& appID,
                                            const QString& version);

    // Shorter waits for tests; they take effect from the next wait or request.
    void setCheckIntervalForTesting(std::chrono::milliseconds interval);
    void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

Q_SIGNALS:
    // Emitted on every assignment, also of an equal value.
    void availableChanged();
    void messageChanged();
    // A check has applied its outcome.
    void checkFinished(bool manual);

private:
    using Response = HttpResponse;
    struct Trust {
        bool trusted = false;
        // The signature request got no response.
        std::optional<QString> error;
    };

    UpdateChecker();
    ~UpdateChecker() override;
    void runPeriodicCheck();
    QCoro::Task<> runCheck(bool manual);
    void fail(bool manual, const QString& reason);
    QCoro::Task<Trust> isTrusted(QByteArray feedBytes, QUrl feedURL);
    // Fails with a transport error when the transfer outlasts the request limit or the body
    // grows beyond maxBytes.
    QCoro::Task<Response> fetch(QUrl url, qsizetype maxBytes);

    std::optional<Available> m_available;
    std::optional<QString> m_message;
    const QJsonObject m_info;
    std::unique_ptr<QTimer> m_loop;
    qint64 m_nextDue = -1;
    bool m_periodicRunning = false;
    // Loaded at the first request; owned by a child of the checker.
    HttpFetcher* m_fetcher = nullptr;
    std::chrono::milliseconds m_interval = checkInterval;
    std::chrono::milliseconds m_timeout = requestTimeout;
};

// The update items of the status menu.
namespace UpdateMenu {

// Receives the actions of every update item of every rebuilt menu; created on first use and
// kept for the life of the process.
class Target final : public QObject {
    Q_OBJECT
public:
    static Target& shared();

public Q_SLOTS:
    // Runs a manual check, then reports its outcome in an alert; returns at once. While one
    // runs or its alert is open, choosing it again does nothing: one alert at a time.
    void check();
    // Opens the download page.
    void download();

Q_SIGNALS:
    // The alert of a manual check has been dealt with (or there was nothing to show).
    void reported();

private:
    Target() = default;
    QCoro::Task<> checkAndReport();

    bool m_busy = false;
};

// Appends the announcement (only when an update is known) and "Kiểm tra cập nhật…".
void addItems(QMenu* menu);

} // namespace UpdateMenu

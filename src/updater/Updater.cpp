#include "updater/Updater.h"

#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/MenuText.h"
#include "platform/Symbols.h"
#include "updater/Feed.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <limits>

namespace {

// The pointer clears itself when the application object deletes the checker, so shared() never
// returns a dangling one.
QPointer<UpdateChecker>& sharedInstance() {
    static QPointer<UpdateChecker> instance;
    return instance;
}

// A signed feed is trusted for what it announces, not for how much room it takes: its texts go
// into a menu row and an alert, which a version of half a megabyte would fill.
constexpr qsizetype maxVersionLength = 40;
constexpr qsizetype maxNoteLength = 300;
constexpr qsizetype maxNoteLines = 20;

// One line of at most max characters, cut with an ellipsis; never inside a surrogate pair.
QString shown(QString text, qsizetype max) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    if (text.size() <= max)
        return text;
    qsizetype cut = max - 1;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + u'…';
}

// A value of another JSON type counts as absent: a numeric CFBundleVersion of 42 gives the empty
// fallback, which buildNumber() reads as 0.
QString infoText(const QJsonObject& info, const char* key, const QString& fallback = {}) {
    const QJsonValue value = info.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// What the feed request gets for any status other than 200; the status itself is not named.
const char* const badServerResponse = "The server returned a bad response.";

// Holds the fetcher among the checker's children, which go after the checker's guards are
// cleared: a check suspended in a request that the fetcher's end cancels sees the checker gone.
struct FetcherOwner final : QObject {
    using QObject::QObject;
    std::unique_ptr<HttpFetcher> fetcher;
};

} // namespace

// The application object must exist before the first shared(); with a null parent nothing would
// delete the checker at exit.
UpdateChecker::UpdateChecker()
    : QObject(QCoreApplication::instance()), m_info(Bundle::main().info()) {}

UpdateChecker::~UpdateChecker() = default;

UpdateChecker& UpdateChecker::shared() {
    auto& instance = sharedInstance();
    if (!instance)
        instance = new UpdateChecker; // owned by the application object
    return *instance;
}

void UpdateChecker::resetSharedForTesting() {
    delete sharedInstance().data();
}

void UpdateChecker::setAvailable(std::optional<Available> value) {
    // Stored before the signal, so that a slot reading available() sees the new value.
    m_available = std::move(value);
    Q_EMIT availableChanged();
}

void UpdateChecker::setMessage(std::optional<QString> value) {
    m_message = std::move(value);
    Q_EMIT messageChanged();
}

QString UpdateChecker::appName() const {
    return infoText(m_info, "CFBundleName", QStringLiteral("Pom"));
}

// Feed ids are matched exactly, so for the name "Pom" the feed has to list "pom".
QString UpdateChecker::appID() const {
    return appName().toLower();
}

QString UpdateChecker::currentVersion() const {
    return infoText(m_info, "CFBundleShortVersionString", QStringLiteral("0"));
}

qint64 UpdateChecker::currentBuild() const {
    return buildNumber(infoText(m_info, "CFBundleVersion"));
}

std::optional<QUrl> UpdateChecker::feedURL() const {
    return validFeedURL(infoText(m_info, "PomUpdateFeedURL"));
}

std::optional<QUrl> UpdateChecker::downloadPageURL() const {
    const auto feed = feedURL();
    if (!feed)
        return std::nullopt;
    return downloadPage(*feed, appID(), currentVersion());
}

qint64 UpdateChecker::buildNumber(const QString& text) {
    qsizetype i = 0;
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        i = 1;
    if (i == text.size())
        return 0;
    // Accumulated towards the sign so that the lowest value fits as well.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        if (negative) {
            // Tests the next step before taking it, as signed overflow is undefined. Division
            // truncates towards zero: at -922337203685477580 the digit 8 gives that same bound and
            // passes, reaching the lowest value, while 9 gives -922337203685477579 and the text
            // reads as 0.
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
                return 0;
            value = value * 10 - digit;
        } else {
            // The mirror case: at 922337203685477580 the digit 7 still fits, and 8 lowers the
            // bound to 922337203685477579 and is refused.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                return 0;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<QUrl> UpdateChecker::validFeedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return std::nullopt;
    if (scheme == u"https")
        return url;
    if (scheme == u"http" && (host == u"localhost" || host == u"127.0.0.1"))
        return url;
    return std::nullopt;
}

std::optional<QUrl> UpdateChecker::downloadPage(const QUrl& feedURL, const QString& appID,
                                                const QString& version) {
    // The feed's folder: everything up to the slash before the last path component.
    QString path = feedURL.path(QUrl::FullyEncoded);
    // Trailing slashes would make the last component empty: "/a/b/" becomes "/a/b" and its folder
    // "/a/". A lone "/" is kept.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // For "/pom/feed.json" the last slash is at 4, so five characters stay: "/pom/", and the id
    // "pom" leads to "/pom/apps/pom/". Without a slash lastIndexOf gives -1, the path empties and
    // the root is used.
    path.truncate(path.lastIndexOf(u'/') + 1);
    if (path.isEmpty())
        path = QStringLiteral("/");
    path += QStringLiteral("apps/") + QString::fromLatin1(QUrl::toPercentEncoding(appID)) + u'/';

    QUrl page = feedURL;
    // The path is already percent-encoded; decoded mode would encode its percent signs a second
    // time.
    page.setPath(path, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("installed"), appID + u':' + version);
    page.setQuery(query);
    if (!page.isValid())
        return std::nullopt;
    return page;
}

void UpdateChecker::setCheckIntervalForTesting(std::chrono::milliseconds interval) {
    m_interval = interval;
}

void UpdateChecker::setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
}

void UpdateChecker::start() {
    if (m_loop || !feedURL())
        return;
    // One single-shot timer, armed again as each check begins, so that the next check is due
    // whatever becomes of this one. Owned by the checker, so the task ends with it.
    m_loop = std::make_unique<QTimer>();
    m_loop->setSingleShot(true);
    connect(m_loop.get(), &QTimer::timeout, this, &UpdateChecker::runPeriodicCheck);
    m_loop->start(0);
}

void UpdateChecker::runPeriodicCheck() {
    m_nextDue = Clock::elapsed() + m_interval.count();
    m_loop->start(m_interval);
    // Periodic checks never overlap; one still running is bounded by the request limits and
    // the next firing tries again.
    if (m_periodicRunning)
        return;
    m_periodicRunning = true;
    QCoro::connect(check(false), this, [this] { m_periodicRunning = false; });
}

// Nothing here keeps a manual check from overlapping a periodic one; whichever finishes last
// decides what available() holds.
QCoro::Task<> UpdateChecker::check(bool manual) {
    QPointer<UpdateChecker> self(this);
    co_await runCheck(manual);
    if (self)
        Q_EMIT checkFinished(manual);
}

QCoro::Task<> UpdateChecker::runCheck(bool manual) {
    QPointer<UpdateChecker> self(this);
    const auto url = feedURL();
    if (!url) {
        if (manual) {
            QString text = L(QStringLiteral("Chưa cấu hình địa chỉ kiểm tra cập nhật."));
            // A distribution's build has no feed of its own: its package manager updates it.
            if (m_info.value(QLatin1String("PomUpdatedByPackages")).toBool())
                text += u'\n' + L(QStringLiteral("Bản này được cập nhật qua trình quản lý gói."));
            setMessage(text);
        }
        co_return;
    }

    const Response feed = co_await fetch(*url, maxFeedBytes);
    if (!self)
        co_return;
    if (feed.transportError) {
        fail(manual, *feed.transportError);
        co_return;
    }
    if (feed.status != 200) {
        fail(manual, QString::fromLatin1(badServerResponse));
        co_return;
    }

    const Trust trust = co_await isTrusted(feed.body, *url);
    if (!self)
        co_return;
    if (trust.error) {
        fail(manual, *trust.error);
        co_return;
    }
    if (!trust.trusted) {
        setAvailable(std::nullopt);
        if (manual)
            setMessage(
                L(QStringLiteral("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua.")));
        co_return;
    }

    QString error;
    const auto decoded = decodeFeed(feed.body, &error);
    if (!decoded) {
        fail(manual, error);
        co_return;
    }

    const auto newest = newestVersion(*decoded, appID());
    if (!newest) {
        if (manual)
            setMessage(L(QStringLiteral("Không tìm thấy thông tin phiên bản.")));
        co_return;
    }
    if (currentBuild() < newest->build) {
        QStringList notes = notesFor(*newest, Lang::shared().code());
        if (notes.size() > maxNoteLines)
            notes.resize(maxNoteLines);
        for (QString& line : notes)
            line = shown(line, maxNoteLength);
        setAvailable(Available{shown(newest->version, maxVersionLength), newest->build, notes});
        co_return;
    }
    setAvailable(std::nullopt);
    if (manual)
        setMessage(L(QStringLiteral("Bạn đang dùng bản mới nhất (%@)."), currentVersion()));
}

// Leaves m_available as it was, so an update found earlier stays announced through a network
// failure. A periodic check fails silently.
void UpdateChecker::fail(bool manual, const QString& reason) {
    if (manual)
        setMessage(L(QStringLiteral("Không kiểm tra được cập nhật: %@"), reason));
}

// Both parameters are taken by value, so the coroutine's frame keeps them alive across the
// request. No member is used after the suspension, hence no guard here.
QCoro::Task<UpdateChecker::Trust> UpdateChecker::isTrusted(QByteArray feedBytes, QUrl feedURL) {
    // The key is checked before anything goes over the network.
    const auto key = publicKeyFromSetting(m_info.value(QLatin1String("PomUpdatePublicKey")));
    if (!key)
        co_return Trust{};
    const Response signature = co_await fetch(signatureURL(feedURL), maxSignatureBytes);
    if (signature.transportError)
        co_return Trust{false, signature.transportError};
    if (signature.status != 200)
        co_return Trust{};
    co_return Trust{verifySignatureFile(signature.body, feedBytes, *key), std::nullopt};
}

QCoro::Task<UpdateChecker::Response> UpdateChecker::fetch(QUrl url, qsizetype maxBytes) {
    if (!m_fetcher) {
        QString error;
        std::unique_ptr<HttpFetcher> loaded = HttpFetcher::load(error);
        if (!loaded) {
            qWarning("Updates: %s", qPrintable(error));
            // m_fetcher stays null, so the next request tries to load the module again.
            co_return Response{error, 0, {}};
        }
        // Taken before the move, which leaves loaded null. The owner object, a child of the
        // checker, keeps the fetcher alive for later requests.
        m_fetcher = loaded.get();
        (new FetcherOwner(this))->fetcher = std::move(loaded);
    }
    co_return co_await m_fetcher->fetch(std::move(url), maxBytes, m_timeout);
}

void UpdateChecker::openDownloadPage() {
    if (const auto page = downloadPageURL())
        Dialogs::current().openUrl(*page);
}

UpdateMenu::Target& UpdateMenu::Target::shared() {
    static Target target;
    return target;
}

void UpdateMenu::Target::check() {
    if (m_busy)
        return;
    m_busy = true;
    // Started on the next turn of the event loop, so that the menu has closed before any alert;
    // the task runs on by itself once its handle is dropped.
    QTimer::singleShot(0, this, [this] { checkAndReport(); });
}

void UpdateMenu::Target::download() {
    UpdateChecker::shared().openDownloadPage();
}

QCoro::Task<> UpdateMenu::Target::checkAndReport() {
    co_await UpdateChecker::shared().check(true);
    // Looked up again: the checker is the same one unless a test replaced it meanwhile.
    UpdateChecker& checker = UpdateChecker::shared();
    AlertRequest alert{L(QStringLiteral("Cập nhật")), {}, {}};
    if (const auto& available = checker.available()) {
        alert.informativeText =
            L(QStringLiteral("Đã có %@ %@"), checker.appName(), available->version) + u'\n' +
            L(QStringLiteral("Bạn đang dùng bản %@."), checker.currentVersion());
        alert.buttons = {L(QStringLiteral("Tải bản mới")), L(QStringLiteral("Để sau"))};
        if (Dialogs::current().runAlert(alert) == 0)
            checker.openDownloadPage();
    } else if (const auto& message = checker.message()) {
        alert.informativeText = *message;
        Dialogs::current().runAlert(alert);
    }
    checker.setMessage(std::nullopt);
    m_busy = false;
    Q_EMIT reported();
}

void UpdateMenu::addItems(QMenu* menu) {
    Target& target = Target::shared();
    const UpdateChecker& checker = UpdateChecker::shared();
    // Always there, hidden while no newer version is known: the menu's rows stay the same
    // from one opening to the next.
    QAction* item = menu->addAction(QString());
    item->setObjectName(QStringLiteral("update-download"));
    QObject::connect(item, &QAction::triggered, &target, &Target::download);
    if (const auto& available = checker.available()) {
        item->setIcon(Symbols::image(QStringLiteral("arrow.down.circle.fill")));
        item->setText(menuText(L(QStringLiteral("Đã có %@ %@. Bấm để tải về."), checker.appName(),
                                 available->version)));
    } else {
        item->setVisible(false);
    }
    QAction* check = menu->addAction(menuText(L(QStringLiteral("Kiểm tra cập nhật…"))));
    check->setObjectName(QStringLiteral("update-check"));
    QObject::connect(check, &QAction::triggered, &target, &Target::check);
}

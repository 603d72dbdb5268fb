// The network module: Qt Network behind HttpFetcher.
#include "updater/HttpFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

const char* const timedOut = "The request timed out.";

// Network-layer (1–99) and proxy (101–199) errors mean no HTTP answer arrived, or it broke
// off; the higher codes only translate an HTTP status that did arrive.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Resumes the request once its reply has finished, or is destroyed with the manager unfinished
// (the fetcher went first): QCoro's own wait for a reply hears of the first only, and a check
// suspended in a request would then never end, nor be freed.
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply* reply) : m_reply(reply) {}
    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> request) {
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [request, resumed] {
            if (!std::exchange(*resumed, true))
                request.resume();
        };
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
        QObject::connect(m_reply, &QObject::destroyed, resume);
    }
    void await_resume() const {}

private:
    QNetworkReply* m_reply;
};

class NetworkFetcher final : public HttpFetcher {
public:
    QCoro::Task<HttpResponse> fetch(QUrl url, qsizetype maxBytes,
                                    std::chrono::milliseconds timeout) override;

private:
    // Its replies go with it.
    QNetworkAccessManager m_network;
};

QCoro::Task<HttpResponse> NetworkFetcher::fetch(QUrl url, qsizetype maxBytes,
                                                std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QPointer<QNetworkReply> reply = m_network.get(request);
    // Qt's network thread otherwise reads on as fast as the server sends, whether or not the
    // body is taken, and keeps it all until the reply goes: a server sending without end would
    // fill memory while the abort below waits for the event loop. With this limit it stops
    // reading from the connection once one byte more than allowed is waiting.
    reply->setReadBufferSize(maxBytes + 1);

    // The limit is for the whole transfer (Qt's transfer timeout starts again with every byte,
    // so a server sending one byte a second would hold the check for good), and the body is
    // read as it arrives so that no more than maxBytes are ever kept.
    std::optional<QString> abortedFor;
    QByteArray body;
    QTimer limit;
    limit.setSingleShot(true);
    // Aborted from the event loop: the check resumes when the reply finishes, and must not do
    // so inside this timer's or this reply's own signal.
    const auto stop = [&](QString reason) {
        if (abortedFor)
            return;
        abortedFor = std::move(reason);
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QObject::connect(&limit, &QTimer::timeout, reply, [&] { stop(QString::fromLatin1(timedOut)); });
    const auto take = [&] {
        if (abortedFor)
            return;
        body += reply->read(maxBytes + 1 - body.size());
        if (body.size() > maxBytes)
            stop(QStringLiteral("The server's answer is larger than %1 bytes.").arg(maxBytes));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &limit, take);
    limit.start(timeout);
    co_await ReplyEnd(reply);
    if (!reply)
        co_return HttpResponse{QStringLiteral("Operation canceled"), 0, {}};
    if (reply->bytesAvailable() > 0)
        take();
    limit.stop();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Qt turns statuses from 400 on into errors of its own; any other error with a status means
    // the answer did not arrive whole, e.g. a body that cannot be decompressed.
    if (abortedFor)
        response.transportError = abortedFor;
    else if (isTransportError(error) || !status.isValid() ||
             (error != QNetworkReply::NoError && status.toInt() < 400))
        response.transportError = reply->errorString();
    else {
        response.status = status.toInt();
        response.body = std::move(body);
    }
    reply->deleteLater();
    co_return response;
}

} // namespace

extern "C" Q_DECL_EXPORT HttpFetcher* pomariCreateHttpFetcher() {
    return new NetworkFetcher; // owned by the caller
}

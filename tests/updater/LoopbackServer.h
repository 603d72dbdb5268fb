#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <chrono>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for the update checker's tests. Each path answers with a
// chosen status and body, or drops the connection, or holds its answer until released; every
// request is counted per path. Paths without a route answer 404.
class LoopbackServer final : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        // Closes the connection without answering.
        bool drop = false;
        // Keeps the request waiting until release().
        bool hold = false;
        // Further header lines, each ending in "\r\n" (e.g. a Content-Encoding).
        QByteArray headers = {};
        // A slow server: the body goes out trickleBytes at a time, one piece per trickleEvery.
        int trickleBytes = 0;
        std::chrono::milliseconds trickleEvery{0};
        // A huge answer: this many filler bytes follow the body, made as the peer takes them.
        qint64 fillerBytes = 0;
        // An answer without end: no length given, and filler made as the peer takes it, for good.
        bool endless = false;
    };

    LoopbackServer();

    // An address on this server, e.g. url("/d/feed.json").
    QUrl url(const QString& pathAndQuery) const;
    quint16 port() const { return m_server.serverPort(); }

    void serve(const QString& path, Route route) { m_routes.insert(path, std::move(route)); }
    void serve(const QString& path, int status, const QByteArray& body = {}) {
        serve(path, Route{status, body, false, false});
    }
    // Answers every held request with its path's route as it is now (holding no longer).
    void release();

    // Forgets every route and count.
    void reset() {
        m_routes.clear();
        m_counts.clear();
    }

    int count(const QString& path) const { return m_counts.value(path); }
    int total() const;
    int held() const { return static_cast<int>(m_held.size()); }
    // Filler bytes handed to the network so far, over all answers; may be read from another
    // thread than the server's.
    qint64 fillerSent() const { return m_fillerSent; }

Q_SIGNALS:
    void requestReceived(const QString& path);

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Route& route);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<std::pair<QPointer<QTcpSocket>, QString>> m_held;
    std::atomic<qint64> m_fillerSent = 0;
};

/*
 * Serves canned HTTP answers on the loopback interface and counts the requests for each path. A
 * new connection is accepted, its bytes are gathered until the header is complete, and the route
 * for its path then decides the answer. That answer is sent at once or, for a held route, when
 * release() is called. Each connection carries one answer and is then closed.
 */
#include "LoopbackServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

#include <numeric>
#include <stdexcept>

namespace {
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

LoopbackServer::LoopbackServer() {
    // No port is given, so the system picks a free one and url() must be used to learn the
    // address.
    if (!m_server.listen(QHostAddress::LocalHost))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

QUrl LoopbackServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

int LoopbackServer::total() const {
    return std::accumulate(m_counts.cbegin(), m_counts.cend(), 0);
}

void LoopbackServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Drops the buffer with its socket, so a later socket at the same address does not inherit
        // old bytes.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void LoopbackServer::read(QTcpSocket* socket) {
    // A request may arrive in several pieces, so the bytes are kept until the blank line that ends
    // the header.
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /path?query HTTP/1.1"; requests carry no body.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    // The query is cut off, so /feed?x=1 is counted and routed as /feed.
    path.truncate(path.indexOf(u'?') < 0 ? path.size() : path.indexOf(u'?'));
    ++m_counts[path];
    Q_EMIT requestReceived(path);

    const Route route = m_routes.value(path, Route{404, "not found", false, false});
    if (route.hold)
        m_held.append({socket, path});
    else
        answer(socket, route);
}

void LoopbackServer::release() {
    // The list is emptied first, so a request held during the loop waits for the next release.
    // Routes are looked up again, so a change made since the request takes effect.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, path] : held) {
        if (!socket)
            continue;
        Route route = m_routes.value(path, Route{404, "not found", false, false});
        route.hold = false;
        answer(socket, route);
    }
}

void LoopbackServer::answer(QTcpSocket* socket, const Route& route) {
    if (route.drop) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' +
                          reasonPhrase(route.status) + "\r\nConnection: close\r\n";
    if (route.status == 204) {
        socket->write(response + "\r\n");
        socket->disconnectFromHost();
        return;
    }
    response += "Content-Type: application/octet-stream\r\n";
    // An endless answer states no length, so the peer cannot know in advance where it ends.
    if (!route.endless)
        response +=
            "Content-Length: " + QByteArray::number(route.body.size() + route.fillerBytes) + "\r\n";
    response += route.headers + "\r\n";
    socket->write(response);

    if (route.trickleBytes > 0) {
        auto* timer = new QTimer(socket); // ends with the connection
        auto sent = std::make_shared<qsizetype>(0);
        // Sends one piece per tick: a body of 10 bytes with trickleBytes 4 goes out as 4, 4 and 2,
        // and then the connection closes.
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, route] {
            socket->write(route.body.mid(*sent, route.trickleBytes));
            *sent += route.trickleBytes;
            if (*sent >= route.body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(route.trickleEvery);
        return;
    }
    socket->write(route.body);
    if (route.fillerBytes <= 0 && !route.endless) {
        socket->disconnectFromHost();
        return;
    }
    // Topped up as the peer reads, so the server never holds the whole answer.
    auto left = std::make_shared<qint64>(route.endless ? std::numeric_limits<qint64>::max()
                                                       : route.fillerBytes);
    const auto topUp = [this, socket, left] {
        static const QByteArray chunk(64 * 1024, ' ');
        while (*left > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
            const qint64 n = std::min<qint64>(*left, chunk.size());
            socket->write(chunk.constData(), n);
            *left -= n;
            m_fillerSent += n;
        }
        // The value -1 marks the answer as finished, so later bytesWritten signals do not close
        // the connection again.
        if (*left == 0) {
            *left = -1;
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, this, topUp);
    topUp();
}

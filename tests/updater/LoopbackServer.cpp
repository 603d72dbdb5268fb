#include "LoopbackServer.h"

#include <QHostAddress>
#include <QTcpSocket>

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
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void LoopbackServer::read(QTcpSocket* socket) {
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /path?query HTTP/1.1"; requests carry no body.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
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
        response += "\r\n";
    } else {
        response += "Content-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(route.body.size()) + "\r\n\r\n" + route.body;
    }
    socket->write(response);
    socket->disconnectFromHost();
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// What came back for one request: either a transport error (no response at all) or the HTTP
// status with the body.
struct HttpResponse {
    std::optional<QString> transportError;
    int status = 0;
    QByteArray body;
};

// Requests over the network. Qt's network module and what it pulls in (Kerberos, libproxy) are
// loaded with the program otherwise, before the status item can reach the panel: they live in a
// module of their own, beside the tray program, loaded at the first request. It stays loaded.
class HttpFetcher {
public:
    virtual ~HttpFetcher() = default;

    // A GET of url, the body read as it arrives. Fails with a transport error when the whole
    // transfer outlasts timeout or the body grows beyond maxBytes; cancelled (a transport error
    // too) when the fetcher goes first.
    virtual QCoro::Task<HttpResponse> fetch(QUrl url, qsizetype maxBytes,
                                            std::chrono::milliseconds timeout) = 0;

    // A fetcher of the module beside the tray program of this install; null, with the reason in
    // error, when it cannot be loaded.
    static std::unique_ptr<HttpFetcher> load(QString& error);
    // The module's file name.
    static constexpr char moduleName[] = "pomari-network.so";
};

// The module's one entry point: a fetcher the caller owns.
extern "C" HttpFetcher* pomariCreateHttpFetcher();

#pragma once

#include <QByteArrayList>

class QDBusConnection;

// Sends a signal with string arguments on a Qt bus connection from the calling thread, through
// libdbus itself. Qt relays and sends every message of a connection on its own D-Bus thread,
// which would wake a second thread, and build the message there, for each signal of the item: a
// label panel hears one a second. Signals sent here keep their order among themselves, not with
// those Qt sends. False when the connection is closed or the message could not be queued.
bool sendBusSignal(const QDBusConnection& connection, const char* path, const char* interface,
                   const char* name, const QByteArrayList& utf8Arguments = {});

#include "tray/BusSignal.h"

#include <QDBusConnection>
#include <QSysInfo>

#include <dbus/dbus.h>

#include <cstring>
#include <memory>

namespace {
using Message = std::unique_ptr<DBusMessage, decltype(&dbus_message_unref)>;

// The message in D-Bus's wire format, in this machine's byte order. libdbus validates what it
// reads back, at about half of what its append calls cost: they rewrite the header's signature
// at each argument.
class Wire {
public:
    explicit Wire(qsizetype capacity) { m_bytes.reserve(capacity); }
    void align(qsizetype n) { m_bytes.resize((m_bytes.size() + n - 1) / n * n, '\0'); }
    void byte(char value) { m_bytes.append(value); }
    void word(quint32 value) {
        align(4);
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void setWord(qsizetype at, quint32 value) { std::memcpy(m_bytes.data() + at, &value, 4); }
    void string(const QByteArray& text) {
        word(quint32(text.size()));
        m_bytes.append(text);
        m_bytes.append('\0');
    }
    void signature(const QByteArray& text) {
        byte(char(text.size()));
        m_bytes.append(text);
        m_bytes.append('\0');
    }
    qsizetype size() const { return m_bytes.size(); }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

Message wireMessage(const char* path, const char* interface, const char* name,
                    const QByteArrayList& arguments) {
    enum : char { pathField = 1, interfaceField = 2, memberField = 3, signatureField = 8 };
    qsizetype capacity = 160 + qstrlen(path) + qstrlen(interface) + qstrlen(name);
    for (const QByteArray& text : arguments)
        capacity += 8 + text.size();
    Wire wire(capacity);
    wire.byte(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 'l' : 'B');
    wire.byte(char(DBUS_MESSAGE_TYPE_SIGNAL));
    wire.byte(char(DBUS_HEADER_FLAG_NO_REPLY_EXPECTED));
    wire.byte(char(DBUS_MAJOR_PROTOCOL_VERSION));
    wire.word(0); // body length
    wire.word(1); // serial: the connection gives the real one when it sends
    wire.word(0); // length of the header fields
    const qsizetype fieldsStart = wire.size();
    const auto field = [&wire](char code, const char* type, const QByteArray& value) {
        wire.align(8);
        wire.byte(code);
        wire.signature(type);
        if (type[0] == 'g')
            wire.signature(value);
        else
            wire.string(value);
    };
    field(pathField, "o", path);
    field(interfaceField, "s", interface);
    field(memberField, "s", name);
    if (!arguments.isEmpty())
        field(signatureField, "g", QByteArray(arguments.size(), 's'));
    wire.setWord(12, quint32(wire.size() - fieldsStart));
    wire.align(8);
    const qsizetype bodyStart = wire.size();
    for (const QByteArray& text : arguments)
        wire.string(text);
    wire.setWord(4, quint32(wire.size() - bodyStart));

    DBusError error;
    dbus_error_init(&error);
    Message message(dbus_message_demarshal(wire.bytes().constData(), int(wire.size()), &error),
                    &dbus_message_unref);
    dbus_error_free(&error);
    if (message)
        dbus_message_set_serial(message.get(), 0);
    return message;
}

// libdbus's own way, for what it would not read back (a NUL inside a text).
Message appendedMessage(const char* path, const char* interface, const char* name,
                        const QByteArrayList& arguments) {
    Message message(dbus_message_new_signal(path, interface, name), &dbus_message_unref);
    if (!message)
        return message;
    DBusMessageIter args;
    dbus_message_iter_init_append(message.get(), &args);
    for (const QByteArray& text : arguments) {
        const char* value = text.constData();
        if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &value))
            return Message(nullptr, &dbus_message_unref);
    }
    return message;
}
} // namespace

bool sendBusSignal(const QDBusConnection& connection, const char* path, const char* interface,
                   const char* name, const QByteArrayList& utf8Arguments) {
    // libdbus is made thread-safe by Qt before any connection exists, and writes the message at
    // once when the socket takes it, so Qt's thread does not hear of it.
    auto* bus = static_cast<DBusConnection*>(connection.internalPointer());
    if (!bus || !connection.isConnected())
        return false;
    Message message = wireMessage(path, interface, name, utf8Arguments);
    if (!message)
        message = appendedMessage(path, interface, name, utf8Arguments);
    return message && dbus_connection_send(bus, message.get(), nullptr);
}

/*
 * Looks up one integer among the settings a desktop daemon publishes on the X server.
 * currentInteger finds the window that owns the settings selection, copies the property off it and
 * passes the bytes to integer, which walks them entry by entry with a Reader. The entries have no
 * index, so those that do not match must be stepped over by their exact size to reach the next.
 * Data that cannot be read gives nullopt, not an error.
 */
#include "tray/XSettings.h"

#include <QGuiApplication>
#include <QtEndian>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Reads the property's fields in the byte order it names, never past its end.
class Reader {
public:
    // Keeps a reference, so the byte array must outlive the Reader.
    Reader(const QByteArray& data, bool bigEndian) : m_data(data), m_bigEndian(bigEndian) {}

    bool skip(qsizetype n) {
        // Compares with the bytes remaining rather than adding n to m_at, so a huge length taken
        // from the data cannot overflow a sum.
        if (n < 0 || m_data.size() - m_at < n)
            return false;
        m_at += n;
        return true;
    }
    // An unsigned field of T's size.
    template <typename T> std::optional<T> card() {
        if (m_data.size() - m_at < qsizetype(sizeof(T)))
            return std::nullopt;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_at);
        m_at += qsizetype(sizeof(T));
        return m_bigEndian ? qFromBigEndian<T>(p) : qFromLittleEndian<T>(p);
    }
    // Does not advance, and clamps to what is left; the caller's skip over the same length is what
    // rejects a name cut short.
    QByteArrayView bytes(qsizetype n) const {
        return QByteArrayView(m_data).sliced(m_at, std::min(n, m_data.size() - m_at));
    }

private:
    const QByteArray& m_data;
    bool m_bigEndian;
    qsizetype m_at = 0;
};

// Rounds up to a multiple of four, as names and strings are padded: 5 gives 8, 8 stays 8.
qsizetype padded(qsizetype n) {
    return (n + 3) & ~qsizetype(3);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::optional<int> XSettings::integer(const QByteArray& settings, const QByteArray& name) {
    if (settings.isEmpty())
        return std::nullopt;
    // Byte order as X names it: 0 least significant byte first, 1 most.
    const char order = settings.at(0);
    if (order != 0 && order != 1)
        return std::nullopt;
    Reader in(settings, order == 1);
    // The byte order and three bytes of padding, then a serial number read only to get past it.
    if (!in.skip(4) || !in.card<quint32>())
        return std::nullopt;
    const auto count = in.card<quint32>();
    if (!count)
        return std::nullopt;
    // The count needs no limit of its own: if it promises more entries than the data holds, a read
    // fails and ends the walk.
    for (quint32 i = 0; i < *count; ++i) {
        const auto type = in.card<quint8>();
        if (!type || !in.skip(1))
            return std::nullopt;
        const auto nameLength = in.card<quint16>();
        if (!nameLength)
            return std::nullopt;
        const QByteArrayView settingName = in.bytes(*nameLength);
        if (!in.skip(padded(*nameLength)) || !in.card<quint32>())
            return std::nullopt;
        switch (*type) {
        case 0: { // integer
            const auto value = in.card<quint32>();
            if (!value)
                return std::nullopt;
            // Only an integer entry can match; a string or colour of the same name is passed over.
            // The field is signed: 0xffffffff gives -1.
            if (settingName == name)
                return int(qint32(*value));
            break;
        }
        case 1: { // string
            const auto length = in.card<quint32>();
            if (!length || !in.skip(padded(qsizetype(*length))))
                return std::nullopt;
            break;
        }
        case 2: // colour: four 16-bit channels
            if (!in.skip(8))
                return std::nullopt;
            break;
        default:
            // The size of an unknown type is unknown too, so the next entry cannot be found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> XSettings::currentInteger(const QByteArray& name) {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const xcb_atom_t selection = atom(connection, "_XSETTINGS_S0");
    const xcb_atom_t property = atom(connection, "_XSETTINGS_SETTINGS");
    if (selection == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    // Up to 256 KiB; a settings daemon publishes a few KiB.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, owner->owner, property, property, 0, 65536),
        nullptr));
    if (!reply || reply->format != 8)
        return std::nullopt;
    const QByteArray data(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    return integer(data, name);
}

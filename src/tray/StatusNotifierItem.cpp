#include "tray/StatusNotifierItem.h"

#include "platform/Bundle.h"
#include "tray/BusSignal.h"
#include "tray/DBusMenuExporter.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QtEndian>

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap) {
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap) {
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

namespace {
// The widest text a countdown of this many characters can show: digits vary in width in some
// fonts, and the panel sizes the label once from the guide.
QString guideFor(const QString& title) {
    QString guide = title;
    for (QChar& c : guide)
        if (c.isDigit())
            c = u'0';
    return guide;
}
} // namespace

void StatusNotifierItem::registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qRegisterMetaType<SniPixmapList>("SniPixmapList");
        return true;
    }();
    (void)done;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)) {
    registerTypes();
    exportObject();
}

void StatusNotifierItem::exportObject() {
    if (!m_connection.isConnected())
        return;
    if (m_exported)
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
    QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportScriptableSignals |
                                               QDBusConnection::ExportScriptableProperties;
    if (m_drawsLabels)
        options |= QDBusConnection::ExportNonScriptableProperties;
    m_exported = m_connection.registerObject(QString::fromLatin1(objectPath), this, options);
}

StatusNotifierItem::~StatusNotifierItem() {
    if (m_exported)
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

SniPixmap StatusNotifierItem::pixmapOf(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap{image.width(), image.height(), {}};
    pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x, out += 4)
            qToBigEndian<quint32>(line[x], out);
    }
    return pixmap;
}

void StatusNotifierItem::setSymbol(const QString& symbolName) {
    if (symbolName == m_symbol)
        return;
    m_symbol = symbolName;
    m_icon.setSymbol(symbolName);
    touch(iconChange | toolTipChange);
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    if (title.isEmpty()) {
        m_guide.clear();
    } else {
        const QString guide = guideFor(title);
        if (guide.size() > m_guide.size())
            m_guide = guide;
    }
    touch(labelChange);
}

void StatusNotifierItem::setMinutesLeft(int minutes) {
    m_icon.setMinutes(minutes);
    touch(iconChange);
}

void StatusNotifierItem::setToolTipText(const QString& text) {
    if (text == m_toolTipText)
        return;
    m_toolTipText = text;
    touch(toolTipChange);
}

void StatusNotifierItem::setProgress(double fractionGone) {
    // Read when the minute shown changes; alone it changes nothing on the panel.
    m_icon.setProgress(fractionGone);
}

void StatusNotifierItem::setDrawsLabels(bool on) {
    if (on == m_drawsLabels)
        return;
    m_drawsLabels = on;
    m_icon.setDrawsLabels(on);
    exportObject();
    touch(iconChange | labelChange);
}

void StatusNotifierItem::setSymbolic(bool on) {
    m_icon.setMonochrome(on);
    touch(iconChange);
}

void StatusNotifierItem::setPaused(bool on) {
    m_icon.setPaused(on);
    touch(iconChange);
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
    return QDBusObjectPath(QString::fromLatin1(DBusMenuExporter::objectPath));
}

void StatusNotifierItem::refreshIcon() {
    if (m_icon.refresh())
        m_iconChanged = true;
}

QString StatusNotifierItem::iconName() {
    refreshIcon();
    return m_icon.iconName();
}

QString StatusNotifierItem::iconThemePath() const {
    const QString symbolFile = Bundle::main().iconPath(QStringLiteral("timer"));
    return symbolFile.isEmpty() ? QString() : QFileInfo(symbolFile).absolutePath();
}

SniPixmapList StatusNotifierItem::iconPixmap() {
    refreshIcon();
    SniPixmapList list;
    for (const QImage& image : m_icon.images())
        list.append(pixmapOf(image));
    return list;
}

SniToolTip StatusNotifierItem::toolTip() {
    return {QString(), {}, QStringLiteral("Pomari"), m_toolTipText};
}

void StatusNotifierItem::touch(int changes) {
    m_pending |= changes;
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &StatusNotifierItem::flush, Qt::QueuedConnection);
}

void StatusNotifierItem::flush() {
    m_flushQueued = false;
    const int pending = std::exchange(m_pending, 0);
    refreshIcon();
    if ((pending & iconChange) && m_iconChanged) {
        m_iconChanged = false;
        announce("NewIcon");
    }
    // The tooltip names whole minutes only, so that it holds until it is announced again: a
    // new tooltip makes many panels read every property, which must not happen each second.
    if (pending & toolTipChange)
        announce("NewToolTip");
    if ((pending & labelChange) && m_drawsLabels)
        announce("XAyatanaNewLabel", {m_title.toUtf8(), m_guide.toUtf8()});
}

void StatusNotifierItem::announce(const char* signal, const QByteArrayList& arguments) {
    // Straight from this thread: the label goes out each second, and Qt would hand every signal
    // to its D-Bus thread first. The declared signals stay for the object's introspection.
    if (m_exported)
        sendBusSignal(m_connection, objectPath, "org.kde.StatusNotifierItem", signal, arguments);
}

void StatusNotifierItem::Activate(int x, int y) {
    // Panels that honour ItemIsMenu open the exported menu themselves and never call this. Those
    // that call it anyway (MATE's, on the left button) get the same menu, rebuilt and drawn by the
    // program, rather than a click that does nothing.
    QMetaObject::invokeMethod(
        this, [this, x, y] { Q_EMIT menuRequested(QPoint(x, y)); }, Qt::QueuedConnection);
}

void StatusNotifierItem::SecondaryActivate(int x, int y) {
    Q_UNUSED(x)
    Q_UNUSED(y)
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    // Only panels that draw no exported menu call this: the program's rendering is then the one
    // menu the item has. Shown once the call has been answered.
    QMetaObject::invokeMethod(
        this, [this, x, y] { Q_EMIT menuRequested(QPoint(x, y)); }, Qt::QueuedConnection);
}

void StatusNotifierItem::Scroll(int delta, const QString& orientation) {
    Q_UNUSED(delta)
    Q_UNUSED(orientation)
}

void StatusNotifierItem::ProvideXdgActivationToken(const QString& token) {
    Q_UNUSED(token)
}

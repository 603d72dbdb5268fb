#include "tray/StatusNotifierItem.h"

#include "platform/Activation.h"
#include "platform/Bundle.h"
#include "tray/DBusMenuExporter.h"
#include "tray/ItemBus.h"

#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <systemd/sd-bus.h>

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

StatusNotifierItem* itemOf(void* userdata) {
    return static_cast<StatusNotifierItem*>(userdata);
}

int appendText(sd_bus_message* reply, const QString& text) {
    return sd_bus_message_append_basic(reply, 's', text.toUtf8().constData());
}

int appendPixmaps(sd_bus_message* reply, const SniPixmapList& pixmaps) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const SniPixmap& pixmap : pixmaps) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', pixmap.argb.constData(),
                                            size_t(pixmap.argb.size()));
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The texts that never change, and the names of images the item never shows.
int fixedText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
              sd_bus_error*) {
    const QByteArrayView name(property);
    const char* text = name == "Category" ? "ApplicationStatus"
                       : name == "Id"     ? "pomari"
                       : name == "Title"  ? "Pomari"
                                          : "";
    return sd_bus_message_append_basic(reply, 's', text);
}

const char* statusOf(const StatusNotifierItem* item) {
    return item->isPassive() ? "Passive" : "Active";
}

int stateText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
              void* userdata, sd_bus_error*) {
    StatusNotifierItem* item = itemOf(userdata);
    const QByteArrayView name(property);
    if (name == "Status")
        return sd_bus_message_append_basic(reply, 's', statusOf(item));
    if (name == "IconName")
        return appendText(reply, item->iconName());
    if (name == "IconThemePath")
        return appendText(reply, item->iconThemePath());
    if (name == "XAyatanaLabel")
        return appendText(reply, item->label());
    if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc")
        return appendText(reply, item->accessibleDescription());
    return appendText(reply, item->labelGuide());
}

int noPixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
    return appendPixmaps(reply, {});
}

int iconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
    return appendPixmaps(reply, itemOf(userdata)->iconPixmap());
}

// The whole sentence goes in the title, the text stays empty: LXQt's panel shows the title only,
// and the others show an empty text as nothing (Xfce, MATE and Waybar below the title, Plasma as
// its second line).
int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*) {
    const QString title = itemOf(userdata)->toolTipText();
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    if (r >= 0)
        r = appendPixmaps(reply, {});
    if (r >= 0)
        r = appendText(reply, title.isEmpty() ? QStringLiteral("Pomari") : title);
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int windowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}

int menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
         sd_bus_error*) {
    return sd_bus_message_append(reply, "o", DBusMenuExporter::objectPath);
}

// Panels that honour ItemIsMenu open the exported menu themselves and never call Activate;
// those that call it anyway (MATE's, on the left button) get the same menu, rebuilt and drawn by
// the program, rather than a click that does nothing. Only panels that draw no exported menu
// call ContextMenu.
int showMenu(sd_bus_message* call, void* userdata, sd_bus_error*) {
    int x = 0;
    int y = 0;
    const int r = sd_bus_message_read(call, "ii", &x, &y);
    if (r < 0)
        return r;
    // Once the call has been answered.
    auto* item = itemOf(userdata);
    QMetaObject::invokeMethod(
        item, [item, x, y] { Q_EMIT item->menuRequested(QPoint(x, y)); }, Qt::QueuedConnection);
    return sd_bus_reply_method_return(call, "");
}

// Sent by a panel just before the call of a click that may open a window (Plasma on Wayland).
int keepActivationToken(sd_bus_message* call, void*, sd_bus_error*) {
    const char* token = nullptr;
    const int r = sd_bus_message_read(call, "s", &token);
    if (r < 0)
        return r;
    Activation::provide(QString::fromUtf8(token));
    return sd_bus_reply_method_return(call, "");
}

int ignore(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &stateText, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", &windowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &itemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &stateText, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", &stateText, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &iconPixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", &fixedText, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &noPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", &fixedText, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &noPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", &fixedText, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &toolTip, 0, 0),
    // What a screen reader says of the item where the panel reads the Ayatana extensions
    // (GNOME Shell's AppIndicator extension, which logs an error at each NewIcon without them).
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", &stateText, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", &stateText, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("Activate", "ii", "", &showMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", &showMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", &ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", &keepActivationToken,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    // The menu object never changes; declared because panels may listen for it.
    SD_BUS_SIGNAL("NewMenu", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("XAyatanaNewLabel", "ss", 0),
    SD_BUS_VTABLE_END,
};

// Added to the interface only where the panel draws labels: a panel that sees the property
// draws it, and MATE's then hides the icon unless buttons show images, even for an empty label.
const sd_bus_vtable labelVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("XAyatanaLabel", "s", &stateText, 0, 0),
    SD_BUS_PROPERTY("XAyatanaLabelGuide", "s", &stateText, 0, 0),
    SD_BUS_VTABLE_END,
};
} // namespace

StatusNotifierItem::StatusNotifierItem(ItemBus* bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    exportObject();
}

void StatusNotifierItem::exportObject() {
    if (m_bus && sd_bus_add_object_vtable(m_bus->bus(), &m_slot, objectPath, interfaceName,
                                          itemVtable, this) < 0)
        m_slot = nullptr;
}

void StatusNotifierItem::exportLabel(bool on) {
    if (!on && m_labelSlot)
        m_labelSlot = sd_bus_slot_unref(m_labelSlot);
    if (on && m_slot && !m_labelSlot &&
        sd_bus_add_object_vtable(m_bus->bus(), &m_labelSlot, objectPath, interfaceName, labelVtable,
                                 this) < 0)
        m_labelSlot = nullptr;
}

StatusNotifierItem::~StatusNotifierItem() {
    exportLabel(false);
    if (m_slot)
        sd_bus_slot_unref(m_slot);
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

void StatusNotifierItem::setAccessibleDescription(const QString& text) {
    if (text == m_description)
        return;
    m_description = text;
    touch(descriptionChange);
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
    exportLabel(on);
    touch(iconChange | labelChange);
}

void StatusNotifierItem::setSymbolic(bool on) {
    m_icon.setMonochrome(on);
    touch(iconChange);
}

void StatusNotifierItem::setPassive(bool on) {
    if (on == m_passive)
        return;
    m_passive = on;
    announce("NewStatus", {QByteArray(statusOf(this))});
}

void StatusNotifierItem::setPaused(bool on) {
    m_icon.setPaused(on);
    touch(iconChange);
}

void StatusNotifierItem::refreshIcon() {
    if (m_icon.refresh()) {
        m_iconChanged = true;
        m_pixmapsValid = false;
    }
}

QString StatusNotifierItem::iconName() {
    refreshIcon();
    return m_icon.iconName();
}

QString StatusNotifierItem::iconThemePath() const {
    const QString symbolFile = Bundle::main().iconPath(QStringLiteral("timer"));
    return symbolFile.isEmpty() ? QString() : QFileInfo(symbolFile).absolutePath();
}

const SniPixmapList& StatusNotifierItem::iconPixmap() {
    refreshIcon();
    if (!m_pixmapsValid) {
        m_pixmaps.clear();
        for (const QImage& image : m_icon.images())
            m_pixmaps.append(pixmapOf(image));
        m_pixmapsMade += m_pixmaps.size();
        m_pixmapsValid = true;
    }
    return m_pixmaps;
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
    // Only panels that draw labels read the descriptions (the Ayatana extensions), and they
    // hear of the item each second anyway. Not with NewIcon, after which GNOME Shell's
    // AppIndicator extension reads every image of the icon again, each second where the
    // countdown shows seconds: its proxy takes the new texts from the signal itself.
    if ((pending & descriptionChange) && m_drawsLabels)
        announceDescriptions();
    // The tooltip names whole minutes only, so that it holds until it is announced again: a
    // new tooltip makes many panels read every property, which must not happen each second.
    if (pending & toolTipChange)
        announce("NewToolTip");
    if ((pending & labelChange) && m_drawsLabels)
        announce("XAyatanaNewLabel", {m_title.toUtf8(), m_guide.toUtf8()});
}

void StatusNotifierItem::announceDescriptions() {
    if (!m_slot)
        return;
    sd_bus_message* message = nullptr;
    const QByteArray text = m_description.toUtf8();
    int r = sd_bus_message_new_signal(m_bus->bus(), &message, objectPath,
                                      "org.freedesktop.DBus.Properties", "PropertiesChanged");
    if (r >= 0)
        r = sd_bus_message_append(message, "s", interfaceName);
    if (r >= 0)
        r = sd_bus_message_append(message, "a{sv}", 2, "IconAccessibleDesc", "s", text.constData(),
                                  "AttentionAccessibleDesc", "s", text.constData());
    if (r >= 0)
        r = sd_bus_message_append(message, "as", 0);
    if (r >= 0)
        m_bus->send(message);
    sd_bus_message_unref(message);
}

void StatusNotifierItem::announce(const char* signal, const QByteArrayList& arguments) {
    if (m_slot)
        m_bus->emitSignal(objectPath, interfaceName, signal, arguments);
}

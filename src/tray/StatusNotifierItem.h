#pragma once

#include "tray/StatusIcon.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

class ItemBus;
struct sd_bus_slot;

// (iiay): one icon image, ARGB32 in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
Q_DECLARE_METATYPE(SniPixmap)
using SniPixmapList = QList<SniPixmap>;

// (sa(iiay)ss): icon name, icon images, title and text of a tooltip.
struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};
Q_DECLARE_METATYPE(SniToolTip)

// The status item as an org.kde.StatusNotifierItem on the item's bus. Properties always answer
// with the current state; the New… signals, which make a panel read the item again, go out
// only for what changed and at most once each per turn of the run loop. Where the panel draws
// labels the title travels as XAyatanaLabel, once a second while a phase runs; where it does
// not, the icon carries the minutes and the panel hears of it once per minute shown. Where
// labels are drawn, the accessible descriptions go out as PropertiesChanged at each change.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
public:
    static constexpr char objectPath[] = "/StatusNotifierItem";
    static constexpr char interfaceName[] = "org.kde.StatusNotifierItem";

    // bus may be null: the item then keeps its state for whoever reads it here.
    explicit StatusNotifierItem(ItemBus* bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    bool isExported() const { return m_slot != nullptr; }

    void setSymbol(const QString& symbolName);
    void setTitle(const QString& title);
    void setMinutesLeft(int minutes);
    // The tooltip's sentence; empty names the program alone.
    void setToolTipText(const QString& text);
    // What a screen reader says of the item: the accessibility label.
    void setAccessibleDescription(const QString& text);
    void setProgress(double fractionGone);
    void setDrawsLabels(bool on);
    bool drawsLabels() const { return m_drawsLabels; }
    void setPaused(bool on);
    // Symbolic icons, which the panel recolours, instead of the colour ones.
    void setSymbolic(bool on);
    // A passive item is one the panel may leave out (the program is shown elsewhere).
    void setPassive(bool on);
    bool isPassive() const { return m_passive; }

    QString iconName();
    QString iconThemePath() const;
    const SniPixmapList& iconPixmap();
    QString toolTipText() const { return m_toolTipText; }
    QString accessibleDescription() const { return m_description; }
    QString label() const { return m_title; }
    QString labelGuide() const { return m_guide; }

    static SniPixmap pixmapOf(const QImage& image);
    // Images drawn and turned into pixmaps so far, every size counted.
    quint64 imagesDrawn() const { return m_icon.imagesDrawn(); }
    quint64 pixmapsMade() const { return m_pixmapsMade; }

Q_SIGNALS:
    // A panel asked the program itself to show the menu at a point on the screen.
    void menuRequested(const QPoint& globalPosition);

private:
    enum Change { iconChange = 1, toolTipChange = 2, labelChange = 4, descriptionChange = 8 };

    void exportObject();
    // The label's properties, only where the panel draws labels.
    void exportLabel(bool on);
    void touch(int changes);
    void flush();
    void announce(const char* signal, const QByteArrayList& arguments = {});
    // PropertiesChanged with both accessible descriptions.
    void announceDescriptions();
    // Folds what was set into the icon; true when it looks different.
    void refreshIcon();

    ItemBus* m_bus;
    // The object's entries on the bus: what every panel reads, and the label's properties.
    sd_bus_slot* m_slot = nullptr;
    sd_bus_slot* m_labelSlot = nullptr;
    QString m_symbol;
    QString m_title;
    QString m_guide;
    QString m_toolTipText;
    QString m_description;
    bool m_drawsLabels = false;
    bool m_passive = false;
    StatusIcon m_icon;
    bool m_iconChanged = false;
    // What IconPixmap answers until the icon changes: panels read it after each NewIcon and
    // NewToolTip, often twice for one change.
    SniPixmapList m_pixmaps;
    bool m_pixmapsValid = false;
    quint64 m_pixmapsMade = 0;
    int m_pending = 0;
    bool m_flushQueued = false;
};

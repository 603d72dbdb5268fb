#pragma once

#include "tray/StatusIcon.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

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

class QDBusArgument;
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);

// The status item as an org.kde.StatusNotifierItem on the session bus. Properties always answer
// with the current state; the New… signals, which make a panel read the item again, go out
// only for what changed and at most once each per turn of the run loop. Where the panel draws
// labels the title travels as XAyatanaLabel, once a second while a phase runs; where it does
// not, the icon carries the minutes and the panel hears of it once per minute shown.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ itemTitle)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    // Exported only where the panel draws labels: a panel that sees the property draws it, and
    // MATE's then hides the icon unless buttons show images, even for an empty label.
    Q_PROPERTY(QString XAyatanaLabel READ label SCRIPTABLE false)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide SCRIPTABLE false)
public:
    static constexpr char objectPath[] = "/StatusNotifierItem";

    explicit StatusNotifierItem(QDBusConnection connection, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    bool isExported() const { return m_exported; }

    void setSymbol(const QString& symbolName);
    void setTitle(const QString& title);
    void setMinutesLeft(int minutes);
    void setToolTipText(const QString& text);
    void setProgress(double fractionGone);
    void setDrawsLabels(bool on);
    bool drawsLabels() const { return m_drawsLabels; }
    void setPaused(bool on);
    // Symbolic icons, which the panel recolours, instead of the colour ones.
    void setSymbolic(bool on);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("pomari"); }
    QString itemTitle() const { return QStringLiteral("Pomari"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menuPath() const;
    QString iconName();
    QString iconThemePath() const;
    SniPixmapList iconPixmap();
    SniToolTip toolTip();
    QString label() const { return m_title; }
    QString labelGuide() const { return m_guide; }
    QString emptyText() const { return {}; }
    SniPixmapList noPixmaps() const { return {}; }

    static SniPixmap pixmapOf(const QImage& image);

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

Q_SIGNALS:
    // What the bus knows of: the scriptable ones are introspected, and the item sends them
    // itself (announce), never through these.
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    // The menu object never changes; declared because panels may listen for it.
    Q_SCRIPTABLE void NewMenu();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);
    Q_SCRIPTABLE void XAyatanaNewLabel(const QString& label, const QString& guide);

    // A panel asked the program itself to show the menu at a point on the screen.
    void menuRequested(const QPoint& globalPosition);

private:
    enum Change { iconChange = 1, toolTipChange = 2, labelChange = 4 };

    static void registerTypes();
    // (Re)exports the object with the properties of the current way of showing the time.
    void exportObject();
    void touch(int changes);
    void flush();
    void announce(const char* signal, const QByteArrayList& arguments = {});
    // Folds what was set into the icon; true when it looks different.
    void refreshIcon();

    QDBusConnection m_connection;
    bool m_exported = false;
    QString m_symbol;
    QString m_title;
    QString m_guide;
    QString m_toolTipText;
    bool m_drawsLabels = false;
    StatusIcon m_icon;
    bool m_iconChanged = false;
    int m_pending = 0;
    bool m_flushQueued = false;
};

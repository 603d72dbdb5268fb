#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

// What the status item's icon shows: the phase symbol, or, while a phase runs on a panel that
// draws no labels, the minutes left over a ring of the part gone. The images are drawn only
// when what they show changes, so a running phase draws once per minute shown.
class StatusIcon final {
public:
    // The sizes offered to panels that take pixmaps.
    static const QList<int>& sizes();
    void setSymbol(const QString& symbolName) { m_symbol = symbolName; }
    // The minutes left as the countdown shows them; -1 while no phase runs.
    void setMinutes(int minutes) { m_minutes = minutes; }
    void setProgress(double fractionGone) { m_progress = fractionGone; }
    void setDrawsLabels(bool on) { m_drawsLabels = on; }
    void setMonochrome(bool on) { m_monochrome = on; }
    // Paused: a paused break keeps the cup symbol, so only this tells the time icon.
    void setPaused(bool on) { m_paused = on; }

    // Takes in what was set since the last call; true when the icon looks different now.
    bool refresh();

    bool showsTime() const { return m_shown.minutes >= 0; }
    int minutes() const { return m_shown.minutes; }
    // The themed icon name of the symbol, empty while the icon carries the time.
    QString iconName() const;
    // The current look in every size of sizes(), drawn on first use after a change.
    const QList<QImage>& images();
    QIcon icon();
    // Images drawn so far, every size counted.
    quint64 imagesDrawn() const { return m_imagesDrawn; }

private:
    struct Look {
        QString symbol;
        int minutes = -1;
        bool paused = false;
        bool monochrome = false;
        bool operator==(const Look&) const = default;
    };

    QImage draw(int size) const;

    QString m_symbol;
    int m_minutes = -1;
    double m_progress = 0;
    bool m_drawsLabels = false;
    bool m_monochrome = false;
    bool m_paused = false;

    Look m_shown;
    bool m_fresh = true;
    // The part gone when the minute shown last changed: the ring moves with the figures.
    double m_shownProgress = 0;
    QList<QImage> m_images;
    bool m_drawn = false;
    quint64 m_imagesDrawn = 0;
};

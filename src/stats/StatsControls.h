#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

// The statistics window's controls, drawn the same in every theme: edges and texts with enough
// contrast on the window's background, a focus ring wherever the focus did not come with a
// click, and Enter pressing what has the focus as Space does.

// A button that acts.
class ActionButton final : public QPushButton {
    Q_OBJECT
public:
    explicit ActionButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ring = false;
};

// One of the window's scales, a radio button among its siblings: Tab reaches the chosen one, the
// arrow keys move the choice. Chosen, it is filled and its text bold, so that the choice shows in
// a picture without colour as well.
class ScaleButton final : public QRadioButton {
    Q_OBJECT
public:
    explicit ScaleButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ring = false;
};

// Today's or the period's figures, read by assistive technology as one text: the title, the
// value and the caption in reading order.
class StatTile final : public QWidget {
    Q_OBJECT
public:
    StatTile(QWidget* parent, const QString& name);

    QLabel* title() const { return m_title; }
    QLabel* value() const { return m_value; }
    QLabel* caption() const { return m_caption; }
    // The three lines as one sentence, figures in words.
    const QString& spoken() const { return m_spoken; }
    void setSpoken(const QString& text);

private:
    QLabel* m_title;
    QLabel* m_value;
    QLabel* m_caption;
    QString m_spoken;
};

namespace StatsAccessible {
// What assistive technology reads for the chart and the tiles; once per process.
void install();
} // namespace StatsAccessible

#pragma once

#include <QPoint>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

// A title bar: dragging it moves the window it sits in (its parent's parent,
// looked up at each event) and a double-click is reported as doubleClicked().
// Its mouse events stay here and never reach the widgets below it.
class WindowDragger : public QWidget {
    Q_OBJECT

public:
    explicit WindowDragger(QWidget* parent = nullptr);
    ~WindowDragger() override;

signals:
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Paints the style sheet set on the title bar, which a plain QWidget
    // subclass would not.
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* draggedWindow() const;

    QPoint pressGlobalPos;
    QPoint pressWindowPos;
    bool dragging = false;
};

#include "windowdragger.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

WindowDragger::WindowDragger(QWidget* parent) : QWidget(parent) {}

WindowDragger::~WindowDragger() = default;

QWidget* WindowDragger::draggedWindow() const {
    QWidget* frame = parentWidget();
    return frame ? frame->parentWidget() : nullptr;
}

void WindowDragger::mousePressEvent(QMouseEvent* event) {
    dragging = true;
    pressGlobalPos = event->globalPos();
    if (QWidget* window = draggedWindow()) pressWindowPos = window->pos();
}

void WindowDragger::mouseReleaseEvent(QMouseEvent* /*event*/) { dragging = false; }

void WindowDragger::mouseDoubleClickEvent(QMouseEvent* /*event*/) { emit doubleClicked(); }

void WindowDragger::mouseMoveEvent(QMouseEvent* event) {
    QWidget* window = draggedWindow();
    // A maximized window stays where the window manager keeps it: moving it
    // would clear the toolkit's maximized state while the window manager's
    // stays, and restoring would then restore nothing.
    if (window && dragging && !window->isMaximized()) {
        window->move(pressWindowPos + (event->globalPos() - pressGlobalPos));
    }
}

void WindowDragger::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

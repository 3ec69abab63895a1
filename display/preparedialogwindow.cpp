#include "preparedialogwindow.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QWidget>

void prepareDialogWindow(QWidget* dialog, QString title) {
    Q_UNUSED(title);
    dialog->adjustSize();
    QWidget* window = dialog;
    const QWidget* desktop = QApplication::desktop();
    // Integer division truncates toward zero, so a window wider than the
    // desktop gets a small negative offset rather than a rounded-down one.
    window->move((desktop->width() - window->width()) / 2,
                 (desktop->height() - window->height()) / 2);
    window->show();
    dialog->setWindowFlags(Qt::WindowStaysOnTopHint);
}

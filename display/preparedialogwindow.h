#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

class QWidget;

// Sizes `dialog`, puts it into a FramelessWindow when "SCustomTitle" reads as
// a non-zero number (the frame's title bar then shows `title`), centres the
// resulting window on the desktop, shows it and keeps the dialog on top.
// The caller runs the dialog's exec() afterwards. GUI thread only.
void prepareDialogWindow(QWidget* dialog, QString title);

// Where a window of size `window` goes to be centred on a desktop of size
// `desktop`, relative to the desktop's origin. Each half is a signed integer
// division, so a window wider than the desktop gets a small negative offset
// truncated toward zero.
QPoint centredWindowPosition(const QSize& desktop, const QSize& window);

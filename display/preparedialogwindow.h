#pragma once

#include <QString>

class QWidget;

// Sizes `dialog`, puts it into a FramelessWindow when "SCustomTitle" reads as
// a non-zero number (the frame's title bar then shows `title`), centres the
// resulting window on the desktop, shows it and keeps the dialog on top.
// The caller runs the dialog's exec() afterwards. GUI thread only.
void prepareDialogWindow(QWidget* dialog, QString title);

#include "preparedialogwindow.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QIcon>
#include <QWidget>

#include "NumericSetting.h"
#include "Settings.h"
#include "framelesswindow.h"
#include "qdialogex.h"

namespace {

// The frame has no parent and nobody deletes it: it lives until the program
// ends, holding the dialog while the dialog exists.
QWidget* frameDialog(QWidget* dialog, const QString& title) {
    auto* frame = new FramelessWindow;
    frame->setWindowTitle(title);
    frame->setWindowIcon(QIcon(QStringLiteral(":/res/icons/voskmere.ico")));
    frame->hostWidget(dialog);
    frame->adjustSize();
    // A plain dialog (the About dialog) gets no such link: its frame stays
    // shown after it ends.
    if (auto* dialogEx = qobject_cast<QDialogEx*>(dialog)) {
        QObject::connect(dialogEx, &QDialogEx::signalClose, dialogEx, [frame] { frame->close(); },
                         Qt::DirectConnection);
    }
    return frame;
}

}  // namespace

QPoint centredWindowPosition(const QSize& desktop, const QSize& window) {
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

void prepareDialogWindow(QWidget* dialog, QString title) {
    dialog->adjustSize();
    const bool framed = numericSetting(kSettingCustomTitle, 0) != 0;
    // Unframed, the dialog keeps the window title of its own form.
    QWidget* window = framed ? frameDialog(dialog, title) : dialog;
    // The desktop's own origin is not added: on a desktop that does not start
    // at (0, 0) the window is placed as if it did.
    window->move(centredWindowPosition(QApplication::desktop()->size(), window->size()));
    window->show();
    // A modal dialog of its own is given the keyboard when it shows; the
    // frame is not modal, so it asks for it, and with the title bar's buttons
    // out of the tab chain the focus goes into the dialog.
    if (framed) window->activateWindow();
    // Replaces every flag, the dialog's window type included. A framed dialog
    // is a child of the frame by now, so only its stored flags change and the
    // frame itself is not kept on top.
    dialog->setWindowFlags(Qt::WindowStaysOnTopHint);
}

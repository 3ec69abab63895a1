#pragma once

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace voskmere::test {

// What a message box showed when it came up.
struct ShownMessageBox {
    QString title;
    QString text;
    bool parentVisible = false;  // its parent window was on screen
    // The text label: its size, whether it wraps, and the room its text
    // needs (the width of one line; the height at its width when it wraps).
    QSize labelSize;
    bool labelWraps = false;
    int labelWidthHint = 0;
    int labelHeightForWidth = 0;
};

// Answers the modal windows that come up while it lives. A timer of the GUI
// thread looks at QApplication::activeModalWidget(); the timer also runs
// inside nested modal loops, so a box opened from a slot that the test itself
// triggered is answered while the test's call is still blocked in it.
// Message boxes are recorded and closed with their Ok button; any other modal
// window goes to `onDialog`, which must end it (or leave it to a later tick).
class ModalAnswerer : public QObject {
public:
    using DialogHandler = std::function<void(QWidget*)>;

    explicit ModalAnswerer(DialogHandler onDialog = {}) : onDialog(std::move(onDialog)) {
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start(5);
    }

    QList<ShownMessageBox> boxes;

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == answered || !modal->isVisible()) return;
        answered = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << describe(*box);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        } else if (onDialog) {
            onDialog(modal);
        }
    }

    static ShownMessageBox describe(const QMessageBox& box) {
        ShownMessageBox shown;
        shown.title = box.windowTitle();
        shown.text = box.text();
        shown.parentVisible = box.parentWidget() != nullptr && box.parentWidget()->isVisible();
        if (const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            shown.labelSize = label->size();
            shown.labelWraps = label->wordWrap();
            shown.labelWidthHint = label->sizeHint().width();
            shown.labelHeightForWidth = label->heightForWidth(label->width());
        }
        return shown;
    }

    DialogHandler onDialog;
    QPointer<QWidget> answered;
    QTimer timer;
};

}  // namespace voskmere::test

/*
 * Sets the Ok and Cancel texts once, at a polish while visible or else at the first resize;
 * textsPending keeps later calls from undoing a relabel.
 */
#include "qdialogbuttonbox2.h"

#include <QEvent>
#include <QPushButton>
#include <QResizeEvent>

QDialogButtonBox2::QDialogButtonBox2(QWidget* parent) : QDialogButtonBox(parent) {}

bool QDialogButtonBox2::event(QEvent* event) {
    // A box hidden within its window waits for its resize instead.
    if (event->type() == QEvent::Polish && isVisibleTo(window())) setPendingTexts();
    return QDialogButtonBox::event(event);
}

void QDialogButtonBox2::resizeEvent(QResizeEvent* event) {
    setPendingTexts();
    QDialogButtonBox::resizeEvent(event);
}

void QDialogButtonBox2::setPendingTexts() {
    if (!textsPending) return;
    if (QPushButton* ok = button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
    if (QPushButton* cancel = button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
    textsPending = false;
}

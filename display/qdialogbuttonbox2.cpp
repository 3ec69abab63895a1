#include "qdialogbuttonbox2.h"

#include <QPushButton>
#include <QResizeEvent>

QDialogButtonBox2::QDialogButtonBox2(QWidget* parent) : QDialogButtonBox(parent) {}

void QDialogButtonBox2::resizeEvent(QResizeEvent* event) {
    if (textsPending) {
        if (QPushButton* ok = button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
        if (QPushButton* cancel = button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
        textsPending = false;
    }
    QDialogButtonBox::resizeEvent(event);
}

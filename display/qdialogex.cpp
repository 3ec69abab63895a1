#include "qdialogex.h"

#include <QCloseEvent>

QDialogEx::QDialogEx(QWidget* parent) : QDialog(parent) {}

void QDialogEx::closeEvent(QCloseEvent* /*event*/) {
    // QDialog's own handling would call reject(); a closed window only tells
    // its frame. The event stays accepted, so the window still closes and a
    // running exec() returns Rejected.
    emit signalClose();
}

void QDialogEx::accept() {
    QDialog::accept();
    emit signalClose();
}

void QDialogEx::reject() {
    QDialog::reject();
    emit signalClose();
}

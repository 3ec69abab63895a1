#include "removecryptdlg.h"

#include "ui_removecryptdlg.h"

RemoveCryptDlg::RemoveCryptDlg(QWidget* parent) : QDialogEx(parent), ui(std::make_unique<Ui::RemoveCryptDlg>()) {
    ui->setupUi(this);
    // Repeats the form's own title on purpose: same text, same context, so
    // the second lookup changes nothing.
    setWindowTitle(tr("Confirm Crypt Removal"));
}

RemoveCryptDlg::~RemoveCryptDlg() = default;

bool RemoveCryptDlg::isConfirmed() const { return confirmed; }

// The form's own connection has already run accept() or reject() when these
// slots run; the answer still lands before exec() returns, and the second
// call only emits signalClose() once more.
void RemoveCryptDlg::on_buttonBox_accepted() {
    confirmed = true;
    accept();
}

void RemoveCryptDlg::on_buttonBox_rejected() {
    confirmed = false;
    reject();
}

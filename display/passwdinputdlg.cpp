#include "passwdinputdlg.h"

#include "ui_passwdinputdlg.h"

PasswdInputDlg::PasswdInputDlg(QWidget* parent) : QDialogEx(parent), ui(std::make_unique<Ui::PasswdInputDlg>()) {
    ui->setupUi(this);
    ui->lineEdit->setFocus();
}

PasswdInputDlg::~PasswdInputDlg() = default;

const QString& PasswdInputDlg::password() const { return typedPassword; }

void PasswdInputDlg::setPasswordValidator(const QValidator* validator) { ui->lineEdit->setValidator(validator); }

// The form also connects the box to accept() and reject(), and that
// connection runs first: the dialog's loop ends only once control is back in
// the event loop, so the answer stored here is in place before exec()
// returns. The second accept() or reject() only emits signalClose() again.
void PasswdInputDlg::on_buttonBox_accepted() {
    typedPassword = ui->lineEdit->text();
    accept();
}

void PasswdInputDlg::on_buttonBox_rejected() { reject(); }

#include "unlockdlg.h"

#include "placeholdertint.h"
#include "ui_unlockdlg.h"

const char UnlockDlg::kPassphrase[] = "passphrase";

// No focus request of its own: the window's first field takes the keyboard
// when the window is activated.
UnlockDlg::UnlockDlg(QWidget* parent) : QDialogEx(parent), ui(std::make_unique<Ui::UnlockDlg>()) {
    ui->setupUi(this);
    PlaceholderTint::install(ui->keyfilePath);
}

UnlockDlg::~UnlockDlg() = default;

const QString& UnlockDlg::kind() const { return unlockKind; }

const QString& UnlockDlg::password() const { return typedPassword; }

void UnlockDlg::setPasswordValidator(const QValidator* validator) { ui->keyfilePath->setValidator(validator); }

// The form connects the box by name only, so one press accepts once.
void UnlockDlg::on_buttonBox_accepted() {
    typedPassword = ui->keyfilePath->text();
    unlockKind = QLatin1String(kPassphrase);
    accept();
}

void UnlockDlg::on_buttonBox_rejected() { reject(); }

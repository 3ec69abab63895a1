#include "remotefolderencryptfiletypefilterdialog.h"

#include "ui_remotefolderencryptfiletypefilterdialog.h"

RemoteFolderEncryptFiletypeFilterDialog::RemoteFolderEncryptFiletypeFilterDialog(QWidget* parent)
    : QDialogEx(parent), ui(std::make_unique<Ui::RemoteFolderEncryptFiletypeFilterDialog>()) {
    ui->setupUi(this);
    ui->buttonBox->setCenterButtons(true);
    // Reaches on_all_toggled, which hides the types row from the start.
    ui->all->setChecked(true);
}

RemoteFolderEncryptFiletypeFilterDialog::~RemoteFolderEncryptFiletypeFilterDialog() = default;

void RemoteFolderEncryptFiletypeFilterDialog::filterResult(int& opType, QStringList& fileTypes) const {
    if (ui->all->isChecked()) {
        opType = kFilterAll;
        return;
    }
    opType = ui->contains->isChecked() ? kFilterContains : kFilterExclude;
    // Empty pieces are kept so that joining with ";" gives the field back.
    fileTypes = ui->fileTypes->text().split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

// The button that loses the check signals first and the one that gains it
// last, so the row ends hidden exactly when "all" is checked, whatever
// `checked` says in each call.
void RemoteFolderEncryptFiletypeFilterDialog::on_all_toggled(bool /*checked*/) { ui->fileTypesBottom->hide(); }

void RemoteFolderEncryptFiletypeFilterDialog::on_contains_toggled(bool /*checked*/) { ui->fileTypesBottom->show(); }

void RemoteFolderEncryptFiletypeFilterDialog::on_exclude_toggled(bool /*checked*/) { ui->fileTypesBottom->show(); }

// The form also connects the box to accept() and reject(); the second call
// changes nothing but emitting signalClose() once more.
void RemoteFolderEncryptFiletypeFilterDialog::on_buttonBox_accepted() { accept(); }

void RemoteFolderEncryptFiletypeFilterDialog::on_buttonBox_rejected() { reject(); }

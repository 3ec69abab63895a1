#include "aboutdialog.h"

#include "extensionconfigdialog.h"
#include "preparedialogwindow.h"
#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutDialog>()) {
    ui->setupUi(this);
    // Set after the form's translated texts and never translated itself, so
    // every language shows the same version.
    ui->version_string->setText(QStringLiteral("v1.0.1"));
    // The form's link carries a placeholder, so that the address is set in
    // one place, the build configuration.
    ui->label_3->setText(ui->label_3->text().arg(QStringLiteral(VOSKMERE_WEBSITE_URL).toHtmlEscaped()));
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::on_pushButton_clicked() {
    ExtensionConfigDialog settings;
    prepareDialogWindow(&settings, tr("Settings"));
    settings.exec();
}

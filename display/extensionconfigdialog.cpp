#include "extensionconfigdialog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <string>

#include "NumericSetting.h"
#include "Settings.h"
#include "ui_extensionconfigdialog.h"
#include "updaterlauncher.h"

namespace {

std::string storedText(const std::string& key, const char* defaultValue) {
    return Settings::instance().getValue(key, defaultValue);
}

void storeText(const std::string& key, const QString& text) {
    Settings::instance().setValue(key, text.toUtf8().toStdString());
}

void storeNumber(const std::string& key, int value) { Settings::instance().setValue(key, std::to_string(value)); }

// Stores a list's new index and tells the user that it applies after a
// restart. An index equal to the stored one is no change: that is also what
// happens when loading the settings moves a list to its stored index.
void saveComboSetting(QWidget* dialog, const std::string& key, int index) {
    if (numericSetting(key, 0) == index) return;
    storeNumber(key, index);
    QMessageBox::information(dialog, ExtensionConfigDialog::tr("Language Setting"),
                             ExtensionConfigDialog::tr("Language setting will take effect after restart."),
                             QMessageBox::Ok);
}

}  // namespace

ExtensionConfigDialog::ExtensionConfigDialog(QWidget* parent)
    : QDialogEx(parent), ui(std::make_unique<Ui::ExtensionConfigDialog>()) {
    ui->setupUi(this);
    ui->label_3->hide();
    ui->comboCryptStatusChoice->hide();
    ui->edtGitPath->hide();
    ui->label_4->hide();
    ui->label->hide();
    ui->edtLocalEditStoreTimer->hide();
    ui->pushButton->setStyleSheet(QStringLiteral("text-align: left;"));
    adjustSize();
    loadSettings();
}

ExtensionConfigDialog::~ExtensionConfigDialog() = default;

void ExtensionConfigDialog::loadSettings() {
    const std::string localEditStoreTimer = storedText(kSettingLocalEditStoreTimer, "10");
    const int cryptStatusChoice = numericSetting(kSettingCryptStatusChoice, 0);
    const std::string gitPath = storedText(kSettingGitPath, "git");
    const int theme = numericSetting(kSettingTheme, 0);
    const int customTitle = numericSetting(kSettingCustomTitle, 0);
    const int language = numericSetting(kSettingLanguage, 0);

    // Signals stay connected: a list that moves off index 0 runs its slot
    // here, before the dialog is shown, and a stored index that names no item
    // leaves the list empty and is stored as -1.
    ui->edtLocalEditStoreTimer->setText(QString::fromStdString(localEditStoreTimer));
    ui->comboCryptStatusChoice->setCurrentIndex(cryptStatusChoice);
    ui->edtGitPath->setText(QString::fromStdString(gitPath));
    ui->comboBoxTheme->setCurrentIndex(theme);
    ui->comboxCustomTitle->setCurrentIndex(customTitle);
    ui->comboBoxLanguage->setCurrentIndex(language);
}

void ExtensionConfigDialog::on_edtLocalEditStoreTimer_editingFinished() {
    storeText(kSettingLocalEditStoreTimer, ui->edtLocalEditStoreTimer->text());
}

void ExtensionConfigDialog::on_comboCryptStatusChoice_currentIndexChanged(int index) {
    storeNumber(kSettingCryptStatusChoice, index);
}

void ExtensionConfigDialog::on_edtGitPath_editingFinished() { storeText(kSettingGitPath, ui->edtGitPath->text()); }

void ExtensionConfigDialog::on_comboBoxTheme_currentIndexChanged(int index) {
    saveComboSetting(this, kSettingTheme, index);
    // System goes with the system's own window frame: the custom frame is
    // switched off too, whatever the theme was, under the notice above (if
    // any). The frame list is deliberately left showing what it showed.
    if (index == 0) Settings::instance().setValue(kSettingCustomTitle, "0");
}

void ExtensionConfigDialog::on_buttonBox_accepted() { accept(); }

void ExtensionConfigDialog::on_buttonBox_rejected() { reject(); }

void ExtensionConfigDialog::on_comboxCustomTitle_currentIndexChanged(int index) {
    saveComboSetting(this, kSettingCustomTitle, index);
}

void ExtensionConfigDialog::on_comboBoxLanguage_currentIndexChanged(int index) {
    saveComboSetting(this, kSettingLanguage, index);
}

void ExtensionConfigDialog::on_pushButton_clicked() {
    // Nothing is shown when the updater is missing or does not start.
    startUpdater(QCoreApplication::applicationDirPath());
}

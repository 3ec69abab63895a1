#pragma once

#include <memory>

#include "qdialogex.h"

namespace Ui {
class ExtensionConfigDialog;
}

// The display's settings: theme, custom window frame and language, a button
// that starts the updater, and three rows built with the form but kept
// hidden. Every change goes to the settings store the moment it is made;
// Cancel undoes nothing. Theme, frame and language are read at start-up, so
// a change of them is followed by a notice to restart.
class ExtensionConfigDialog : public QDialogEx {
    Q_OBJECT

public:
    explicit ExtensionConfigDialog(QWidget* parent = nullptr);
    ~ExtensionConfigDialog() override;

private slots:
    void on_edtLocalEditStoreTimer_editingFinished();
    void on_comboCryptStatusChoice_currentIndexChanged(int index);
    void on_edtGitPath_editingFinished();
    void on_comboBoxTheme_currentIndexChanged(int index);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_comboxCustomTitle_currentIndexChanged(int index);
    void on_comboBoxLanguage_currentIndexChanged(int index);
    void on_pushButton_clicked();

private:
    void loadSettings();

    std::unique_ptr<Ui::ExtensionConfigDialog> ui;
};

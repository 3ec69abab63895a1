#pragma once

#include <QString>
#include <memory>

#include "qdialogex.h"

class QValidator;

namespace Ui {
class PasswdInputDlg;
}

// Asks for the password of a local encryption or decryption. The dialog
// neither checks nor sends it: the caller reads password() after exec().
// The typed text lives only in this object and its field.
class PasswdInputDlg : public QDialogEx {
    Q_OBJECT

public:
    explicit PasswdInputDlg(QWidget* parent = nullptr);
    ~PasswdInputDlg() override;

    // The text of the field when Ok was pressed; null if Ok never was.
    const QString& password() const;

    // Limits what the password field takes, typed or pasted alike (the
    // caller keeps the validator alive as long as the dialog).
    void setPasswordValidator(const QValidator* validator);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    QString typedPassword;
    std::unique_ptr<Ui::PasswdInputDlg> ui;
};

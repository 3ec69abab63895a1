#pragma once

#include <QString>
#include <memory>

#include "qdialogex.h"

class QValidator;

namespace Ui {
class UnlockDlg;
}

// Asks for the password that unlocks the repository. The caller reads kind()
// and password() after exec(); both stay null unless Ok was pressed.
class UnlockDlg : public QDialogEx {
    Q_OBJECT

public:
    // The kind of every unlock this dialog answers.
    static const char kPassphrase[];

    explicit UnlockDlg(QWidget* parent = nullptr);
    ~UnlockDlg() override;

    // "passphrase" after Ok, else null.
    const QString& kind() const;
    // The text of the field after Ok, else null.
    const QString& password() const;

    // Limits what the password field takes, typed or pasted alike (the
    // caller keeps the validator alive as long as the dialog).
    void setPasswordValidator(const QValidator* validator);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    QString unlockKind;
    QString typedPassword;
    std::unique_ptr<Ui::UnlockDlg> ui;
};

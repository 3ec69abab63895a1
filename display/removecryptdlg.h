#pragma once

#include <memory>

#include "qdialogex.h"

namespace Ui {
class RemoveCryptDlg;
}

// Asks the user to confirm that the repository's encryption set-up is to be
// removed. The caller reads isConfirmed() after exec().
class RemoveCryptDlg : public QDialogEx {
    Q_OBJECT

public:
    explicit RemoveCryptDlg(QWidget* parent = nullptr);
    ~RemoveCryptDlg() override;

    // True only if the dialog was last answered with Ok.
    bool isConfirmed() const;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    bool confirmed = false;
    std::unique_ptr<Ui::RemoveCryptDlg> ui;
};

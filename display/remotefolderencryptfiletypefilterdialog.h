#pragma once

#include <QStringList>
#include <memory>

#include "qdialogex.h"

namespace Ui {
class RemoteFolderEncryptFiletypeFilterDialog;
}

// The file-type filter's kind, sent to the main tool as an int.
enum FilterOpType : int {
    kFilterContains = 0,  // only the listed types
    kFilterExclude = 1,   // all but the listed types
    kFilterAll = 2,       // all files
};

// Asks which files of a remote folder to encrypt or decrypt: all of them,
// only the listed types, or all but them. It sends nothing: the caller reads
// filterResult() after exec().
class RemoteFolderEncryptFiletypeFilterDialog : public QDialogEx {
    Q_OBJECT

public:
    explicit RemoteFolderEncryptFiletypeFilterDialog(QWidget* parent = nullptr);
    ~RemoteFolderEncryptFiletypeFilterDialog() override;

    // The kind (a FilterOpType) and, unless all files are chosen, the types
    // field split at every ";" with empty pieces kept and nothing trimmed.
    // For all files `fileTypes` is left as the caller passed it. Reads only
    // the widgets, so it may be called after the dialog has ended.
    void filterResult(int& opType, QStringList& fileTypes) const;

private slots:
    void on_all_toggled(bool checked);
    void on_contains_toggled(bool checked);
    void on_exclude_toggled(bool checked);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    std::unique_ptr<Ui::RemoteFolderEncryptFiletypeFilterDialog> ui;
};

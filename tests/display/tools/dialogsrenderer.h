#pragma once

// Renders the password, crypt-removal, unlock and file-type filter dialogs
// into PNG files, for a screenshot tool that has installed the theme and the
// language first. Header-only: every .cpp file of this folder is a program.

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QString>
#include <functional>

#include "passwdinputdlg.h"
#include "remotefolderencryptfiletypefilterdialog.h"
#include "removecryptdlg.h"
#include "unlockdlg.h"

namespace voskmere::screenshots {

// Sized as the dialog preparation sizes it, shown (which gives the button
// boxes their texts), then grabbed without the window system's frame.
inline bool renderDialog(QDialog& dialog, const QString& path, const std::function<void()>& drive = {}) {
    if (drive) drive();
    dialog.adjustSize();
    dialog.show();
    for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
    const bool saved = dialog.grab().save(path, "PNG");
    dialog.hide();
    return saved;
}

inline void typeInto(QDialog& dialog, const char* field, const QString& text) {
    if (auto* edit = dialog.findChild<QLineEdit*>(field)) edit->setText(text);
}

// Writes OUT/<dialog>[-<state>]-<suffix>.png for every dialog and state;
// `suffix` names the theme and the language. True if every file was written.
inline bool renderDialogs(const QDir& out, const QString& suffix) {
    const auto file = [&](const QString& name) { return out.filePath(QStringLiteral("%1-%2.png").arg(name, suffix)); };
    bool ok = true;
    {
        PasswdInputDlg dialog;
        ok &= renderDialog(dialog, file("passwd"), [&] { typeInto(dialog, "lineEdit", "secret"); });
    }
    {
        RemoveCryptDlg dialog;
        ok &= renderDialog(dialog, file("removecrypt"));
    }
    {
        UnlockDlg dialog;
        ok &= renderDialog(dialog, file("unlock-empty"));
        ok &= renderDialog(dialog, file("unlock-typed"), [&] { typeInto(dialog, "keyfilePath", "secret"); });
    }
    {
        RemoteFolderEncryptFiletypeFilterDialog dialog;
        ok &= renderDialog(dialog, file("filter-all"));
        ok &= renderDialog(dialog, file("filter-contains"), [&] {
            if (auto* contains = dialog.findChild<QRadioButton*>("contains")) contains->setChecked(true);
            typeInto(dialog, "fileTypes", "*.c;*.h");
        });
    }
    return ok;
}

}  // namespace voskmere::screenshots

#pragma once

#include <QString>
#include <string>

// The routines that the command words run, on the GUI thread. Each opens its
// dialog (or the progress window) modally, sends the user's answer to the
// main tool through the UI manager and returns when the dialog has closed.
// `clientId`: the name of the pipe this program serves, which the link's
// channel puts into every message; a password field takes no more than the
// message that carries it has room for.

void showAboutDialog();
// The settings dialog's exec() result.
int showConfigDialog();
// Local encryption or decryption: the password, then the progress window.
void showCryptDlg(const std::string& clientId);
// Remote encryption or decryption: the file-type filter when a folder is
// given, then the progress window. A cancelled filter ends the process with
// code 0.
void showCryptDlgRemote(const QString& title, const QString& folder);
// 0 when the filter was accepted and sent, 1 when it was not accepted.
int showFileFilter();
void showRemoveCryptDlg();
void showRichIndicator(const QString& title, bool showText, bool autoClose);
void showUnlockDialog(const std::string& clientId);

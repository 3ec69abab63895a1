#include <glog/logging.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <thread>

#include "IpcChannelJson.h"
#include "UIManager.h"
#include "aboutdialog.h"
#include "commandroutines.h"
#include "extensionconfigdialog.h"
#include "messagehandlers.h"
#include "passwdinputdlg.h"
#include "preparedialogwindow.h"
#include "removecryptdlg.h"
#include "unlockdlg.h"
#include "wireroomvalidator.h"

using nlohmann::json;

namespace {

constexpr auto kAckPoll = std::chrono::milliseconds(10);

// The message that will carry a password, as the channel will write it; the
// password goes under `key`.
json passwordMessage(const std::string& clientId, json fields) {
    fields["client_id"] = clientId.empty() ? std::string(IpcChannelJson::kUnknownClientId) : clientId;
    return fields;
}

}  // namespace

void showAboutDialog() {
    AboutDialog dialog;
    prepareDialogWindow(&dialog, QObject::tr("About"));
    dialog.exec();
}

int showConfigDialog() {
    ExtensionConfigDialog dialog;
    prepareDialogWindow(&dialog, QObject::tr("Config"));
    return dialog.exec();
}

void showCryptDlg(const std::string& clientId) {
    const WireRoomValidator room(passwordMessage(clientId, {{"message_type", "set_passwd"}, {"text", ""}}), "text");
    PasswdInputDlg dialog;
    dialog.setPasswordValidator(&room);
    TitleCell title;
    UIManager& manager = UIManager::instance();
    manager.setHandler([&title](const json* request, json* response) { cryptDlgHandler(title, request, response); });
    prepareDialogWindow(&dialog, title.copy());
    if (dialog.exec() == QDialog::Accepted) {
        const QString password = dialog.password();
        if (!password.isEmpty()) {
            manager.sendPasswd(password.toStdString());
            // Replaces this routine's handler while the title cell still lives.
            showRichIndicator(title.copy(), false, false);
        }
    } else {
        manager.sendExit();
    }
    manager.setHandler(nullptr);
}

void showRemoveCryptDlg() {
    RemoveCryptDlg dialog;
    prepareDialogWindow(&dialog, QObject::tr("Remove Crypt Configuration"));
    const bool confirmed = dialog.exec() == QDialog::Accepted && dialog.isConfirmed();
    UIManager::instance().sendType(confirmed ? "yes" : "no");
}

void showUnlockDialog(const std::string& clientId) {
    std::atomic<bool> acknowledged{false};
    const WireRoomValidator room(
        passwordMessage(clientId,
                        {{"message_type", "info"}, {"text", std::string(UnlockDlg::kPassphrase)}, {"text1", ""}}),
        "text1");
    UnlockDlg dialog;
    dialog.setPasswordValidator(&room);
    UIManager& manager = UIManager::instance();
    manager.setHandler([&acknowledged](const json* request, json* response) {
        unlockHandler(acknowledged, request, response);
    });
    prepareDialogWindow(&dialog, QObject::tr("Unlock!"));
    if (dialog.exec() == QDialog::Accepted && !dialog.kind().isEmpty() && !dialog.password().isEmpty()) {
        // Without the link, or when the write failed, no "ack" can come:
        // waiting would hang with no window on screen, and success must not
        // be claimed. The routine then ends as after a cancel.
        if (manager.sendInfo(dialog.kind().toStdString(), dialog.password().toStdString())) {
            LOG(INFO) << "wait finished...";
            // No window is open meanwhile; the events keep the process
            // responsive. Ends with "ack", or the process ends with "exit".
            while (!acknowledged.load()) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(kAckPoll);
            }
            LOG(INFO) << "ait finish ok...";
            QMessageBox::information(nullptr, QObject::tr("Unlock!"), QObject::tr("Unlock OK!"), QMessageBox::Ok);
        } else {
            LOG(INFO) << "showUnlockDialog: info not sent, no wait.";
        }
    }
    manager.sendExit();
    manager.setHandler(nullptr);
}

#include <glog/logging.h>

#include "LogText.h"
#include "ProcessExit.h"
#include "UIManager.h"
#include "commandroutines.h"
#include "messagehandlers.h"
#include "preparedialogwindow.h"
#include "richindicatordlg.h"

using nlohmann::json;

void showRichIndicator(const QString& title, bool showText, bool autoClose) {
    // The title may come from the main tool's "title" message.
    LOG(INFO) << "showRichIndicator" << ": title:" << printableForLog(title.toStdString());
    RichIndicatorDlg window(showText);
    UIManager& manager = UIManager::instance();
    manager.setHandler([&window](const json* request, json* response) {
        indicatorHandler(window, request, response);
    });
    window.setAutoClose(autoClose);
    // Registered before "ack": every progress message that the main tool
    // sends after it reaches the window.
    LOG(INFO) << "begin send ack...........................";
    manager.sendAck();
    LOG(INFO) << "begin exec...........";
    prepareDialogWindow(&window, title);
    window.exec();
    LOG(INFO) << "exec.........finish.";
    // Nothing may be posted to the window once it is gone. The window's end
    // has let a post that waited for it go, so the call that setHandler
    // waits out is not waiting for this thread.
    manager.setHandler(nullptr);
}

void showCryptDlgRemote(const QString& title, const QString& folder) {
    if (!folder.isEmpty() && showFileFilter() == 1) {
        // Cancelled: the main tool is told nothing, and no window follows.
        exitProcess(0);
    }
    showRichIndicator(title, false, false);
}

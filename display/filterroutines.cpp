/*
 * Runs the remote-folder file-type filter dialog modally; on acceptance it sends the chosen
 * operation type and the chosen types to the main tool through the UI manager, then pauses before
 * returning.
 */
#include <glog/logging.h>

#include <QStringList>
#include <chrono>
#include <thread>

#include "ThreadId.h"
#include "UIManager.h"
#include "commandroutines.h"
#include "preparedialogwindow.h"
#include "remotefolderencryptfiletypefilterdialog.h"

namespace {

// The main tool takes in the filter before the progress window's "ack".
constexpr auto kAfterFilterPause = std::chrono::milliseconds(100);

}  // namespace

int showFileFilter() {
    LOG(INFO) << "showFileFilter" << ": start." << currentThreadId();
    RemoteFolderEncryptFiletypeFilterDialog dialog;
    prepareDialogWindow(&dialog, QObject::tr("Filter"));
    if (dialog.exec() != QDialog::Accepted) return 1;
    int opType = 0;
    QStringList types;
    dialog.filterResult(opType, types);
    // The types are joined with semicolons: {"doc", "txt"} goes out as "doc;txt", and an empty
    // list sends an empty string.
    UIManager::instance().sendFileFilter(opType, types.join(QLatin1Char(';')).toStdString());
    LOG(INFO) << "opType:" << opType;
    std::this_thread::sleep_for(kAfterFilterPause);
    return 0;
}

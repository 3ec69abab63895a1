// Interim: the routines whose dialogs are not on this branch yet. They do
// nothing and are replaced as soon as the dialogs are here.
#include <glog/logging.h>

#include "commandroutines.h"

void showAboutDialog() { LOG(INFO) << "interim: no About dialog yet"; }
int showConfigDialog() { return 0; }
void showCryptDlg() {}
int showFileFilter() { return 1; }
void showRemoveCryptDlg() {}
void showUnlockDialog() {}

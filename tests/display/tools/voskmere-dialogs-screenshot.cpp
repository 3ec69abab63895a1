// voskmere-dialogs-screenshot OUTDIR THEME LANGUAGE: renders the password,
// crypt-removal, unlock and file-type filter dialogs with the given "STheme"
// and "SLanguage" into OUTDIR/<dialog>[-<state>]-<theme>-<language>.png.
// The theme and the language are installed once per process, as at
// start-up, so each pair is one run.
#include <glog/logging.h>

#include <QApplication>
#include <QDir>
#include <QTextCodec>
#include <cstdio>
#include <string>

#include "BigWidgets/QuorelleStyles.h"
#include "Settings.h"
#include "dialogsrenderer.h"
#include "i18n.h"

namespace {

const char* const kThemeNames[] = {"system", "dark", "light", "flat-dark"};
const char* const kLanguageNames[] = {"en", "zh"};

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");

    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUTDIR THEME(0-3) LANGUAGE(0-1)\n", argv[0]);
        return 2;
    }
    const int theme = QString(argv[2]).toInt();
    const int language = QString(argv[3]).toInt();
    if (theme < 0 || theme > 3 || language < 0 || language > 1) {
        std::fprintf(stderr, "theme must be 0 to 3, language 0 or 1\n");
        return 2;
    }
    Settings::instance().setValue(kSettingTheme, std::to_string(theme));
    Settings::instance().setValue(kSettingLanguage, std::to_string(language));

    QApplication app(argc, argv);
    app.setStyleSheet(buildAppStyleSheet());
    if (QTextCodec* codec = QTextCodec::codecForName("UTF8")) QTextCodec::setCodecForLocale(codec);
    initI18n();

    const QString suffix = QStringLiteral("%1-%2").arg(kThemeNames[theme], kLanguageNames[language]);
    return voskmere::screenshots::renderDialogs(QDir(QString::fromLocal8Bit(argv[1])), suffix) ? 0 : 1;
}

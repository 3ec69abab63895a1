// voskmere-screenshot OUTDIR THEME LANGUAGE: renders the progress window,
// unfinished and finished, with the given "STheme" and "SLanguage" into
// OUTDIR/progress-<theme>-<language>-<state>.png. The theme and the language
// are installed once per process, as at start-up, so each pair is one run.
#include <glog/logging.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTextCodec>
#include <QTextStream>
#include <cstdio>
#include <functional>

#include "BigWidgets/QuorelleStyles.h"
#include "Settings.h"
#include "i18n.h"
#include "richindicatordlg.h"

namespace {

const char* const kThemeNames[] = {"system", "dark", "light", "flat-dark"};
const char* const kLanguageNames[] = {"en", "zh"};

bool render(const QString& path, const std::function<void(RichIndicatorDlg&)>& drive) {
    RichIndicatorDlg window(false);
    drive(window);
    window.show();
    // Applies the posted records and lets the layout settle before the grab.
    for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
    return window.grab().save(path, "PNG");
}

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

    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString stem = QStringLiteral("progress-%1-%2-").arg(kThemeNames[theme], kLanguageNames[language]);
    const bool unfinished = render(out.filePath(stem + "unfinished.png"),
                                   [](RichIndicatorDlg& window) { window.postIndId(2, 42, 100); });
    const bool finished = render(out.filePath(stem + "finished.png"),
                                 [](RichIndicatorDlg& window) { window.postIndId(0, 100, 100); });
    return unfinished && finished ? 0 : 1;
}

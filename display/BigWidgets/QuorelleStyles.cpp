#include "BigWidgets/QuorelleStyles.h"

#include <glog/logging.h>

#include <QByteArray>
#include <QFile>

#include "NumericSetting.h"
#include "Settings.h"

namespace {

struct Theme {
    const char* styleSheet;  // resource name below ":/"
    const char* folder;
};

// Indexed by the "STheme" value; index 0 (System) has neither.
constexpr Theme kThemes[] = {
    {"", ""},
    {"dark_stylesheet", "dark"},
    {"light_stylesheet", "light"},
    {"DarkStyle", "flat_dark"},
};
constexpr int kThemeCount = static_cast<int>(sizeof(kThemes) / sizeof(kThemes[0]));

int themeIndex() { return numericSetting(kSettingTheme, 0); }

const Theme& themeAt(int index) { return index >= 0 && index < kThemeCount ? kThemes[index] : kThemes[0]; }

}  // namespace

QString buildAppStyleSheet() {
    const int index = themeIndex();
    if (index == 0) return QString();

    // The base sheet is never read; only a build that carries it gets a theme.
    QFile base(QStringLiteral(":/stylesheet"));
    if (!base.open(QIODevice::ReadOnly)) return QString();

    const QString path = QStringLiteral(":/") + QLatin1String(themeAt(index).styleSheet);
    LOG(INFO) << "colorFile:" << path.toStdString();

    QFile sheet(path);
    if (!sheet.open(QIODevice::ReadOnly)) return QString();
    QByteArray bytes = sheet.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

QString themeFolderName() { return QLatin1String(themeAt(themeIndex()).folder); }

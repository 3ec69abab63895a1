#include "i18n.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QString>
#include <QTranslator>
#include <QtGlobal>

#include "NumericSetting.h"
#include "Settings.h"

namespace {

// Lives until the exit processing: once installed, the application keeps a
// pointer to it for the whole run.
QTranslator& processTranslator() {
    static QTranslator translator;
    return translator;
}

}  // namespace

void initI18n() {
    const QString lang = numericSetting(kSettingLanguage, 0) == 1 ? QStringLiteral("zh_CN") : QStringLiteral("en_US");
    LOG(INFO) << "Using language:" << lang.toStdString();

    QTranslator& translator = processTranslator();
    if (!translator.load(QStringLiteral(":/voskmere_%1.qm").arg(lang), QString(), QString(), QString())) {
        qDebug("load translation file error! fallback to en_US!!!");
        return;
    }
    if (!QCoreApplication::installTranslator(&translator)) {
        LOG(INFO) << "install translator error!";
    }
}

/*
 * Checks that initI18n picks its language from the stored "SLanguage" setting and that the
 * installed translator gives the expected texts. For each row of its table, the parent I18nTest
 * starts this same executable again as a child. The child gets its own XDG_CONFIG_HOME, the
 * expected language and, optionally, a value to store. main tells the two roles apart by the child
 * option. In the child, InstalledLanguageTest stores the value, calls initI18n once, then checks
 * translate lookups per context and the texts of RichIndicatorDlg. A nonzero child exit fails the
 * parent's row, with the child's output as the message.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "QtTestMain.h"
#include "ChildProcess.h"
#include "Settings.h"
#include "i18n.h"
#include "richindicatordlg.h"

using voskmere::test::LogCapture;

// initI18n installs its translator once per process, so each language runs in
// a child process of this program: the parent holds the table of settings,
// the child checks what one installed language shows.
namespace {

// Marks a child run; the next argument is the language the child expects to be installed, such as
// zh_CN.
const char kChildOption[] = "--language-child";
// Followed by the value to store; left out when the setting should stay missing.
const char kStoredOption[] = "--stored";
// Followed by a folder that main exports as XDG_CONFIG_HOME before the application starts.
const char kConfigOption[] = "--config-home";

}  // namespace

// Runs in the child, after "SLanguage" has been stored (or left missing).
class InstalledLanguageTest : public QObject {
    Q_OBJECT

public:
    // An empty stored means the setting is never written, which is different from storing an empty
    // string.
    InstalledLanguageTest(QString lang, std::optional<QString> stored) : lang(std::move(lang)), stored(std::move(stored)) {}

private slots:
    void initTestCase();
    void lookupsPerContext_data();
    void lookupsPerContext();
    void progressWindowTexts();

private:
    // Every language other than zh_CN expects the english column.
    bool chinese() const { return lang == "zh_CN"; }

    QString lang;
    std::optional<QString> stored;
};

void InstalledLanguageTest::initTestCase() {
    // Must run before initI18n, which reads the setting to choose the language.
    if (stored) Settings::instance().setValue(kSettingLanguage, stored->toStdString());
    LogCapture log;
    initI18n();
    // Exactly one matching log line confirms both the chosen language and that initI18n ran once.
    QCOMPARE(log.count("Using language:" + lang.toStdString()), size_t{1});
    QVERIFY(!log.contains("install translator error!"));
}

void InstalledLanguageTest::lookupsPerContext_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("shown");

    struct Entry {
        const char* context;
        const char* source;
        const char* chinese;
        const char* english;
    };
    // Rows whose columns all match expect the source back unchanged. The padded
    // ExtensionConfigDialog sources expect trimmed English text, so an English translation must be
    // installed too.
    const Entry entries[] = {
        {"RemoteFolderEncryptFiletypeFilterDialog", "Filter", "过滤器", "Filter"},
        {"QObject", "Filter", "过滤器", "Filter"},
        {"RichIndicatorDlg", "Filter", "Filter", "Filter"},  // no entry in this context
        {"RichIndicatorDlg", "Processing...", "处理中...", "Processing..."},
        {"RichIndicatorDlg", "Init Crypt Finished!", "初始化完成！", "Init Crypt Finished!"},
        {"RichIndicatorDlg", "add...", "加入", "add..."},
        {"RichIndicatorDlg", "Voskmere", "Voskmere", "Voskmere"},
        {"QObject", "Unlock!", "解锁！", "Unlock!"},
        {"QObject", "Unlock OK!", "解锁成功!", "Unlock OK!"},
        {"QObject", "Remote Encrypt", "远程加密", "Remote Encrypt"},
        {"QObject", "Remove Crypt Configuration", "Remove Crypt Configuration", "Remove Crypt Configuration"},
        {"QDialogButtonBox2", "OK", "确定", "OK"},
        {"QDialogButtonBox2", "Cancel", "取消", "Cancel"},
        {"ExtensionConfigDialog", "Language setting will take effect after restart.",
         "Language setting will take effect after restart.", "Language setting will take effect after restart."},
        {"ExtensionConfigDialog", "Use Remote Status", "Use Remote Status", "Use Remote Status"},
        {"ExtensionConfigDialog", "   Crypt Status Choice:", "加密状态选择:", "Crypt Status Choice:"},
        {"ExtensionConfigDialog", "                         Git Path:", "Git 路径:", "Git Path:"},
        {"ExtensionConfigDialog", "Flat Dark", "黑色扁平", "Flat Dark"},
        {"AboutDialog", "v0.5.0 ", "v0.5.0 ", "v0.5.0 "},
        {"PasswdInputDlg", "Passwd:", "密码:", "Passwd:"},
        {"UnlockDlg", "your password", "您的密码", "your password"},
        {"RemoveCryptDlg", "This operation will remove encryption settings from this repository.",
         "这个操作将会清楚这个仓库的加密配置信息.",
         "This operation will remove encryption settings from this repository."},
    };
    for (const Entry& entry : entries) {
        // Row names join context and source, for example "QObject Unlock!".
        QTest::addRow("%s %s", entry.context, entry.source)
            << entry.context << entry.source << QString::fromUtf8(chinese() ? entry.chinese : entry.english);
    }
}

void InstalledLanguageTest::lookupsPerContext() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, shown);
    // translate takes char pointers, so both strings go through UTF-8.
    QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()), shown);
}

void InstalledLanguageTest::progressWindowTexts() {
    RichIndicatorDlg dialog(false);
    auto* label = dialog.findChild<QLabel*>("labelMsg");
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Voskmere"));
    QCOMPARE(label->text(), QString::fromUtf8(chinese() ? "处理中..." : "Processing..."));

    // sendPostedEvents delivers the dialog's pending events, so the label can be read without
    // running an event loop.
    dialog.postString(9);
    QCoreApplication::sendPostedEvents(&dialog);
    QCOMPARE(label->text(), QString::fromUtf8(chinese() ? "初始化完成！" : "Init Crypt Finished!"));
    dialog.postIndId(5, 1, 1);
    // The dialog is shown before delivering events so that the button box can become visible.
    dialog.show();
    QCoreApplication::sendPostedEvents(&dialog);
    QCOMPARE(label->text(), QString::fromUtf8(chinese() ? "加入" : "add..."));
    // QTRY_VERIFY polls until the box is visible or its timeout passes.
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(chinese() ? "确定" : "OK"));
    QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(chinese() ? "取消" : "Cancel"));
}

class I18nTest : public QObject {
    Q_OBJECT

private slots:
    void languageFollowsSetting_data();
    void languageFollowsSetting();
};

void I18nTest::languageFollowsSetting_data() {
    // A null QString stands for a missing setting; the "empty" row stores an empty string instead.
    QTest::addColumn<QString>("stored");  // null: "SLanguage" missing
    QTest::addColumn<QString>("lang");

    QTest::newRow("1") << "1" << "zh_CN";
    // Only values read as 1 select zh_CN; all other rows expect en_US.
    QTest::newRow("' 1x' reads as 1") << " 1x" << "zh_CN";
    QTest::newRow("0") << "0" << "en_US";
    QTest::newRow("2") << "2" << "en_US";
    QTest::newRow("empty") << "" << "en_US";
    QTest::newRow("missing") << QString() << "en_US";
    QTest::newRow("abc") << "abc" << "en_US";
}

void I18nTest::languageFollowsSetting() {
    QFETCH(QString, stored);
    QFETCH(QString, lang);

    // A settings folder of its own, so that no run sees another's stored value.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Each child gets a fresh temporary config folder, which is removed when config leaves scope.
    std::vector<std::string> args{kConfigOption, config.path().toStdString(), kChildOption, lang.toStdString()};
    if (!stored.isNull()) {
        args.push_back(kStoredOption);
        args.push_back(stored.toStdString());
    }
    voskmere::test::ChildProcess child(QCoreApplication::applicationFilePath().toStdString(), args);
    QVERIFY(child.started());
    // An empty optional never equals 0, so a child still running after 60 seconds fails the row
    // too.
    const std::optional<int> exitCode = child.wait(std::chrono::seconds(60));
    QVERIFY2(exitCode == 0, child.output().c_str());
}

int main(int argc, char** argv) {
    // Before anything can read the settings or start a thread.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], kConfigOption) == 0) setenv("XDG_CONFIG_HOME", argv[i + 1], 1);
    }
    voskmere::test::initTestLogging(argv[0]);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // indexOf returns -1 when the option is absent, so this process acts as the parent.
    const int child = args.indexOf(kChildOption);
    if (child >= 0) {
        std::optional<QString> stored;
        const int storedAt = args.indexOf(kStoredOption);
        if (storedAt >= 0) stored = args.value(storedAt + 1);
        InstalledLanguageTest test(args.value(child + 1), stored);
        // Only the program name is passed on, so QTest does not read the child's own options as
        // test arguments.
        return QTest::qExec(&test, QStringList{args.first()});
    }
    I18nTest test;
    // The parent keeps argv, so the usual QTest command-line options still apply.
    return QTest::qExec(&test, argc, argv);
}

#include "I18nTest.moc"

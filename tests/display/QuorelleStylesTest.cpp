/*
 * Checks how the stored theme setting selects the application style sheet and the theme folder
 * name. For each stored value, it compares what buildAppStyleSheet() returns and logs, and what
 * themeFolderName() gives, with the row. For a theme that has a sheet, it also installs that sheet
 * on the whole application and fails on any warning the style sheet engine prints. Rows run in
 * table order against one shared settings store, so the "missing" row must stay first; every later
 * row overwrites the stored value.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QWidget>
#include <initializer_list>
#include <string>

#include "BigWidgets/QuorelleStyles.h"
#include "QtTestMain.h"
#include "Settings.h"

using voskmere::test::LogCapture;

namespace {

// Reads a resource as UTF-8 text, cut at the first NUL byte if there is one; a path that cannot be
// opened gives a null string.
QString resourceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// Keeps only the captured log lines that start with "colorFile:"; rfind at position 0 is a prefix
// test.
QStringList colorFileLines(const LogCapture& log) {
    QStringList lines;
    for (const std::string& line : log.lines()) {
        if (line.rfind("colorFile:", 0) == 0) lines << QString::fromStdString(line);
    }
    return lines;
}

// Filled by the handler below only while it is installed during the test, and cleared before each
// use.
QStringList styleSheetWarnings;

// What QStyleSheetStyle says about a sheet it cannot parse or only partly
// understands.
void collectStyleSheetWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    // Keeps a message only if it mentions "stylesheet" in any case or starts with "Unknown
    // property"; all other output is dropped.
    if (message.contains("stylesheet", Qt::CaseInsensitive) || message.startsWith("Unknown property")) {
        styleSheetWarnings << message;
    }
}

}  // namespace

class QuorelleStylesTest : public QObject {
    Q_OBJECT

private slots:
    void sheetAndFolderFollowTheme_data();
    void sheetAndFolderFollowTheme();
};

void QuorelleStylesTest::sheetAndFolderFollowTheme_data() {
    QTest::addColumn<QString>("stored");  // null: no "STheme" in the store
    QTest::addColumn<QString>("sheetResource");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("logged");

    const QStringList none;
    // Before any row stores a theme.
    QTest::newRow("missing") << QString() << "" << "" << none;
    QTest::newRow("0") << "0" << "" << "" << none;
    QTest::newRow("empty") << "" << "" << "" << none;
    QTest::newRow("abc") << "abc" << "" << "" << none;
    // Too large for an int, and expected to behave like "abc": no sheet, no folder and no log
    // line.
    QTest::newRow("out of range") << "99999999999" << "" << "" << none;
    QTest::newRow("1 Dark") << "1" << ":/dark_stylesheet" << "dark" << QStringList{"colorFile::/dark_stylesheet"};
    QTest::newRow("2 Light") << "2" << ":/light_stylesheet" << "light"
                             << QStringList{"colorFile::/light_stylesheet"};
    QTest::newRow("3 Flat Dark") << "3" << ":/DarkStyle" << "flat_dark" << QStringList{"colorFile::/DarkStyle"};
    // Only the leading number counts: " 2x" is expected to give the same sheet, folder and log
    // line as "2".
    QTest::newRow("' 2x' reads as 2") << " 2x" << ":/light_stylesheet" << "light"
                                      << QStringList{"colorFile::/light_stylesheet"};
    // Numbers outside the three themes log "colorFile::/", an empty resource name after ":/", yet
    // give no sheet and no folder.
    QTest::newRow("7") << "7" << "" << "" << QStringList{"colorFile::/"};
    QTest::newRow("-1") << "-1" << "" << "" << QStringList{"colorFile::/"};
}

void QuorelleStylesTest::sheetAndFolderFollowTheme() {
    QFETCH(QString, stored);
    QFETCH(QString, sheetResource);
    QFETCH(QString, folder);
    QFETCH(QStringList, logged);

    // The null row sets nothing; it checks that the store has no theme, using a default that no
    // real theme value equals.
    if (stored.isNull()) {
        QVERIFY2(Settings::instance().getValue(kSettingTheme, "<absent>") == "<absent>",
                 "this row must run before any row stores a theme");
    } else {
        Settings::instance().setValue(kSettingTheme, stored.toStdString());
    }

    // Created right before the call whose log lines this row checks.
    LogCapture log;
    const QString sheet = buildAppStyleSheet();
    QCOMPARE(colorFileLines(log), logged);
    QCOMPARE(themeFolderName(), folder);

    // Rows with no sheet expect an empty result and stop here, before anything is installed.
    if (sheetResource.isEmpty()) {
        QVERIFY(sheet.isEmpty());
        return;
    }
    QVERIFY2(!sheet.isEmpty(), "the theme's sheet is missing from the resources");
    // The built sheet must equal the resource text exactly, not just be non-empty.
    QCOMPARE(sheet, resourceText(sheetResource));

    // The start-up installs it for the whole application: every rule must
    // mean something to the toolkit.
    styleSheetWarnings.clear();
    // The previous handler is kept so it can be put back after the probe.
    const QtMessageHandler previous = qInstallMessageHandler(collectStyleSheetWarnings);
    qApp->setStyleSheet(sheet);
    QWidget probe;
    // One widget of each kind, each a child of probe so it is deleted with it; polishing makes the
    // engine resolve the sheet's rules for that widget.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             new QLineEdit(&probe), new QPushButton(&probe), new QCheckBox(&probe), new QRadioButton(&probe),
             new QComboBox(&probe), new QProgressBar(&probe), new QTextEdit(&probe), new QLabel(&probe),
             new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &probe)}) {
        widget->ensurePolished();
    }
    probe.ensurePolished();
    // The sheet is removed before the handler is restored, so warnings raised on removal are still
    // collected, and the next row starts with no application sheet.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    QVERIFY2(styleSheetWarnings.isEmpty(), qPrintable(styleSheetWarnings.join('\n')));
}

VOSKMERE_QTEST_MAIN(QuorelleStylesTest)
#include "QuorelleStylesTest.moc"

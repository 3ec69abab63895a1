/*
 * Checks the About dialog as a Qt test: its title, name, version and button texts with no
 * translation, English and Chinese, its 64 x 64 picture, its fixed size, the website link, the
 * settings button and that every text it looks up has an English row. initTestCase stores "0" for
 * theme, language and frame so each case starts from the same choices. The settings case opens
 * settings dialogs inside the About dialog's own exec() loop, queued by a zero-delay timer, and
 * ends each one through a ModalAnswerer callback.
 */
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <cstdlib>

#include "DialogTestSupport.h"
#include "ModalAnswerer.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "aboutdialog.h"
#include "extensionconfigdialog.h"
#include "preparedialogwindow.h"

using voskmere::test::ModalAnswerer;
using voskmere::test::RecordingTranslator;

namespace {

// Takes the URLs that would go to the system's web browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // The URLs handed over, in the order they came.
    QList<QUrl> opened;

public slots:
    // Must stay a slot: QDesktopServices::setUrlHandler names it as "open" and calls it by that
    // name.
    void open(const QUrl& url) { opened << url; }
};

// The link targets of a rich text.
QStringList linksOf(const QString& richText) {
    // Captures the double-quoted target of each opening <a href=...> tag; single-quoted or
    // unquoted targets are not matched.
    static const QRegularExpression href("<a\\s+href=\"([^\"]*)\"");
    QStringList links;
    for (auto it = href.globalMatch(richText); it.hasNext();) links << it.next().captured(1);
    return links;
}

QString plainTextOf(const QString& richText) {
    QString text = richText;
    // Drops every tag, so <a href="x">Website</a> gives "Website".
    return text.remove(QRegularExpression("<[^>]*>")).trimmed();
}

}  // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showsPictureNameAndVersion_data();
    void showsPictureNameAndVersion();
    void cannotBeResized();
    void websiteLinkOpensTheSiteAndStays();
    void settingsOpensAndReturns();
    void everyTextHasAnEnglishRow();
};

void AboutDialogTest::initTestCase() {
    Settings::instance().setValue(kSettingCustomTitle, "0");
    Settings::instance().setValue(kSettingLanguage, "0");
    Settings::instance().setValue(kSettingTheme, "0");
}

void AboutDialogTest::showsPictureNameAndVersion_data() {
    QTest::addColumn<QString>("translation");  // empty: none installed
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("settings");
    QTest::newRow("untranslated") << "" << "About" << "Settings";
    QTest::newRow("English") << ":/voskmere_en_US.qm" << "About" << "Settings";
    // Only this row expects translated texts for the title and the settings button.
    QTest::newRow("Chinese") << ":/voskmere_zh_CN.qm" << QString::fromUtf8("关于") << QString::fromUtf8("配置");
}

void AboutDialogTest::showsPictureNameAndVersion() {
    QFETCH(QString, translation);
    QFETCH(QString, title);
    QFETCH(QString, settings);
    QTranslator translator;
    if (!translation.isEmpty()) {
        QVERIFY(translator.load(translation));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    AboutDialog dialog;
    // Removed once the dialog is built, so the checks below see only the texts the dialog took
    // while it was being constructed.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(dialog.objectName(), QStringLiteral("AboutDialog"));
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QStringLiteral("Voskmere"));
    QCOMPARE(dialog.findChild<QLabel*>("version_string")->text(), QStringLiteral("v1.0.1"));
    QCOMPARE(dialog.findChild<QPushButton*>("pushButton")->text(), settings);

    const QLabel* icon = dialog.findChild<QLabel*>("icon");
    QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(64, 64));

    const QLabel* link = dialog.findChild<QLabel*>("label_3");
    QVERIFY(link->openExternalLinks());
    QCOMPARE(plainTextOf(link->text()), QStringLiteral("Website"));
    // The link has exactly one target, the site's URL.
    QCOMPARE(linksOf(link->text()), QStringList{VOSKMERE_WEBSITE_URL});
    QVERIFY(link->text().contains("color:#007af4"));
    QVERIFY(link->text().contains("text-decoration: underline"));
}

void AboutDialogTest::cannotBeResized() {
    AboutDialog dialog;
    prepareDialogWindow(&dialog, "About");
    dialog.show();  // as exec() would, after the flags have changed
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Minimum and maximum equal the shown size, so the resize to 600 x 500 below must leave it at
    // 322 x 263.
    QCOMPARE(dialog.size(), QSize(322, 263));
    QCOMPARE(dialog.minimumSize(), QSize(322, 263));
    QCOMPARE(dialog.maximumSize(), QSize(322, 263));
    dialog.resize(600, 500);
    QCOMPARE(dialog.size(), QSize(322, 263));
}

void AboutDialogTest::websiteLinkOpensTheSiteAndStays() {
    UrlRecorder browser;
    const QUrl site(VOSKMERE_WEBSITE_URL);
    QVERIFY(site.isValid());
    // Clicks on links of this scheme now reach browser.open instead of the system browser; the
    // handler is unset before any comparison can end the case early.
    QDesktopServices::setUrlHandler(site.scheme(), &browser, "open");

    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLabel* link = dialog.findChild<QLabel*>("label_3");
    // The centre of the label is taken to lie on the link text.
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
    QDesktopServices::unsetUrlHandler(site.scheme());

    QCOMPARE(browser.opened, QList<QUrl>{site});
    QVERIFY(dialog.isVisible());
}

void AboutDialogTest::settingsOpensAndReturns() {
    Settings::instance().setValue(kSettingLanguage, "0");
    AboutDialog about;
    auto* settingsButton = about.findChild<QPushButton*>("pushButton");

    // Each settings dialog that comes up: what it showed, then the user
    // switches to Chinese (the first time) and leaves with Cancel or Ok.
    QStringList titles;
    QList<int> languageShown;
    // First settings dialog is left with Cancel, the second with Ok; value() falls back to Cancel
    // past the list's end.
    const QList<QDialogButtonBox::StandardButton> leaveWith{QDialogButtonBox::Cancel, QDialogButtonBox::Ok};
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* settings = qobject_cast<ExtensionConfigDialog*>(modal);
        if (settings == nullptr) return;  // the About dialog itself
        titles << settings->windowTitle();
        auto* language = settings->findChild<QComboBox*>("comboBoxLanguage");
        languageShown << language->currentIndex();
        // titles.size() - 1 counts dialogs from 0: 0 for the first (Cancel), 1 for the second
        // (Ok).
        const QDialogButtonBox::StandardButton leave = leaveWith.value(titles.size() - 1, QDialogButtonBox::Cancel);
        // Out of the answerer's own tick, so that it can answer the notice.
        QTimer::singleShot(0, settings, [settings, language, leave] {
            // Index 1 is Chinese. In the second dialog the list already shows 1, so nothing
            // changes there and no second notice comes.
            language->setCurrentIndex(1);
            settings->findChild<QDialogButtonBox*>("buttonBox")->button(leave)->click();
        });
    });

    // No test macros in here: a failure must not leave the About dialog's
    // loop running.
    QList<bool> aboutStillShown;
    // Runs inside about.exec(): each click blocks in the settings dialog's own loop until the
    // answerer's timer ends it.
    QTimer::singleShot(0, &about, [&] {
        settingsButton->click();  // returns when that settings dialog has closed
        aboutStillShown << about.isVisible();
        settingsButton->click();
        aboutStillShown << about.isVisible();
        // Escape rejects the About dialog, so exec() returns 0.
        QTest::keyClick(&about, Qt::Key_Escape);
    });
    prepareDialogWindow(&about, "About");
    QCOMPARE(about.exec(), 0);
    QCOMPARE(aboutStillShown, QList<bool>({true, true}));

    QCOMPARE(titles, QStringList({"Settings", "Settings"}));
    // The second dialog read the language that the first one stored.
    QCOMPARE(languageShown, QList<int>({0, 1}));
    // The single box is the restart notice of the first dialog's language change; that change was
    // stored even though the dialog was cancelled.
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(QString::fromStdString(Settings::instance().getValue(kSettingLanguage, "")), QStringLiteral("1"));
    // The open About dialog is not retranslated.
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(settingsButton->text(), QStringLiteral("Settings"));
}

void AboutDialogTest::everyTextHasAnEnglishRow() {
    // While installed, the recorder logs every (context, source) lookup and returns empty, so the
    // dialog built and destroyed below shows untranslated text.
    RecordingTranslator recorder;
    QCoreApplication::installTranslator(&recorder);
    { AboutDialog dialog; }
    QCoreApplication::removeTranslator(&recorder);

    QTranslator english;
    QVERIFY(english.load(":/voskmere_en_US.qm"));
    QStringList sources;
    for (const auto& [context, source] : recorder.lookups) {
        // Lookups of other contexts are not the dialog's own texts and are skipped.
        if (context != "AboutDialog") continue;
        sources << source;
        // An empty result means the English file has no row for this source, which is printed on
        // failure.
        QVERIFY2(!english.translate("AboutDialog", source.toUtf8()).isEmpty(), qPrintable(source));
    }
    // Title, name, the form's version, the link and the button.
    QCOMPARE(sources.size(), 5);
}

VOSKMERE_QTEST_MAIN(AboutDialogTest)

#include "AboutDialogTest.moc"

// Every message box that the program shows must show its whole text, in
// every theme and both languages: a theme rule that fixes the width of the
// box's label would cut a longer text off at the box's edge.
#include <QComboBox>
#include <QMessageBox>
#include <QTranslator>
#include <cstdlib>
#include <functional>

#include "BigWidgets/QuorelleStyles.h"
#include "ModalAnswerer.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "extensionconfigdialog.h"

using voskmere::test::ModalAnswerer;
using voskmere::test::ShownMessageBox;

namespace {

using ShowBox = std::function<void()>;

// The settings dialog's notice, raised the way a user raises it.
void showRestartNotice() {
    Settings::instance().setValue(kSettingLanguage, "0");
    ExtensionConfigDialog dialog;
    dialog.show();
    dialog.findChild<QComboBox*>("comboBoxLanguage")->setCurrentIndex(1);
}

// The unlock routine's report of success.
void showUnlockOk() { QMessageBox::information(nullptr, QObject::tr("Unlock!"), QObject::tr("Unlock OK!")); }

}  // namespace

Q_DECLARE_METATYPE(ShowBox)

class MessageBoxTextTest : public QObject {
    Q_OBJECT

private slots:
    void labelIsAsWideAsItsText_data();
    void labelIsAsWideAsItsText();
};

void MessageBoxTextTest::labelIsAsWideAsItsText_data() {
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<ShowBox>("show");
    QTest::addColumn<QString>("text");

    const char* const themes[] = {"System", "Dark", "Light", "Flat Dark"};
    // A desktop's usual font, with which the notice fits on one line, and a
    // large one, with which it wraps on the small offscreen screen.
    for (const int pointSize : {9, 14}) {
        for (int theme = 0; theme < 4; ++theme) {
            for (const bool chinese : {false, true}) {
                const QString translation = chinese ? ":/voskmere_zh_CN.qm" : ":/voskmere_en_US.qm";
                const char* language = chinese ? "Chinese" : "English";
                QTest::addRow("%dpt, %s, %s, restart notice", pointSize, themes[theme], language)
                    << pointSize << theme << translation << ShowBox(showRestartNotice)
                    << "Language setting will take effect after restart.";
                QTest::addRow("%dpt, %s, %s, unlock OK", pointSize, themes[theme], language)
                    << pointSize << theme << translation << ShowBox(showUnlockOk)
                    << (chinese ? QString::fromUtf8("解锁成功!") : QStringLiteral("Unlock OK!"));
            }
        }
    }
}

void MessageBoxTextTest::labelIsAsWideAsItsText() {
    QFETCH(int, pointSize);
    QFETCH(int, theme);
    QFETCH(QString, translation);
    QFETCH(ShowBox, show);
    QFETCH(QString, text);

    const QFont font = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", pointSize));
    Settings::instance().setValue(kSettingTheme, std::to_string(theme));
    qApp->setStyleSheet(buildAppStyleSheet());
    QTranslator translator;
    QVERIFY(translator.load(translation));
    QCoreApplication::installTranslator(&translator);

    QList<ShownMessageBox> boxes;
    {
        ModalAnswerer answerer;
        show();
        boxes = answerer.boxes;
    }
    QCoreApplication::removeTranslator(&translator);
    qApp->setStyleSheet(QString());
    QApplication::setFont(font);

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, text);
    const ShownMessageBox& box = boxes[0];
    QVERIFY(box.labelWidthHint > 0);
    if (box.labelWraps) {
        QVERIFY2(box.labelSize.height() >= box.labelHeightForWidth,
                 qPrintable(QString("label %1 px high, its wrapped text needs %2")
                                .arg(box.labelSize.height())
                                .arg(box.labelHeightForWidth)));
    } else {
        QVERIFY2(box.labelSize.width() >= box.labelWidthHint,
                 qPrintable(QString("label %1 px wide, its text needs %2")
                                .arg(box.labelSize.width())
                                .arg(box.labelWidthHint)));
    }
}

VOSKMERE_QTEST_MAIN(MessageBoxTextTest)

#include "MessageBoxTextTest.moc"

/*
 * Checks the unlock dialog from the outside: how its form is built and laid out, what kind() and
 * password() hold after exec() ends each way, typing through the real window with masking and
 * Return, how much text the field holds for one message, its texts in each installed language, and
 * the placeholder colour under each theme with and without the custom frame. Each test builds its
 * own UnlockDlg. The theme test changes the settings store and the application style sheet, then
 * restores both through a scope guard, so later functions see the defaults.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "BigWidgets/QuorelleStyles.h"
#include "DialogTestSupport.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "preparedialogwindow.h"
#include "unlockdlg.h"

using voskmere::test::addFieldRoomRows;
using voskmere::test::Answer;
using voskmere::test::checkFieldRoom;
using voskmere::test::execAnswering;
using voskmere::test::LogCapture;
using voskmere::test::ScopedTranslation;
using voskmere::test::showsMasked;
using voskmere::test::typeIntoWindow;

namespace {

// Both helpers look children up by object name, so renaming them in the form breaks every test
// here; findChild returns null when the name is missing, which the null check in
// formIsBuiltAsDesigned catches first.
QLineEdit* field(UnlockDlg& dialog) { return dialog.findChild<QLineEdit*>("keyfilePath"); }
QDialogButtonBox* box(UnlockDlg& dialog) { return dialog.findChild<QDialogButtonBox*>("buttonBox"); }

}  // namespace

class UnlockDlgTest : public QObject {
    Q_OBJECT

private slots:
    void formIsBuiltAsDesigned();
    void answerIsReadAfterExec_data();
    void answerIsReadAfterExec();
    void keyboardEntersMaskedPasswordAndReturnAccepts();
    void fieldTakesWhatOneMessageCarries_data();
    void fieldTakesWhatOneMessageCarries();
    void textsFollowInstalledLanguage_data();
    void textsFollowInstalledLanguage();
    void placeholderFainterThanText_data();
    void placeholderFainterThanText();
};

void UnlockDlgTest::formIsBuiltAsDesigned() {
    UnlockDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("UnlockDlg"));
    QVERIFY(dialog.inherits("QDialogEx"));
    QCOMPARE(dialog.size(), QSize(579, 122));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Unlock"));
    // Before any exec both answers are null, not only empty; answerIsReadAfterExec relies on this
    // null to mean that no answer was kept.
    QVERIFY(dialog.kind().isNull());
    QVERIFY(dialog.password().isNull());
    // No focus request of its own: the window's focus chain decides.
    QCOMPARE(dialog.focusWidget(), nullptr);

    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    auto* row = dialog.findChild<QWidget*>("keyfileBottom");
    auto* label = dialog.findChild<QLabel*>("label_3");
    QVERIFY(layout && row && label && field(dialog) && box(dialog));
    QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(layout->itemAt(0)->widget(), row);
    QCOMPARE(row->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(row->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(row->minimumSize(), QSize(560, 40));

    auto* rowLayout = qobject_cast<QHBoxLayout*>(row->layout());
    QVERIFY(rowLayout);
    QCOMPARE(rowLayout->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(rowLayout->itemAt(0)->widget(), label);
    QCOMPARE(rowLayout->itemAt(1)->widget(), field(dialog));
    QCOMPARE(label->text(), QStringLiteral("Password:"));
    QCOMPARE(field(dialog)->echoMode(), QLineEdit::Password);
    QCOMPARE(field(dialog)->placeholderText(), QStringLiteral("your password"));

    QCOMPARE(layout->itemAt(1)->widget(), box(dialog));
    QCOMPARE(layout->itemAt(1)->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(layout->stretch(1), 0);
    QVERIFY(box(dialog)->inherits("QDialogButtonBox2"));
    QCOMPARE(box(dialog)->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void UnlockDlgTest::answerIsReadAfterExec_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<QString>("expectedKind");      // null: no answer kept
    QTest::addColumn<QString>("expectedPassword");  // null: no answer kept

    QTest::newRow("Ok with a password") << "open sesame" << Answer::Ok << 1 << "passphrase" << "open sesame";
    // An accepted empty field must give an empty but non-null password, which tells it apart from
    // the null of a dialog that was not accepted.
    QTest::newRow("Ok with an empty field") << "" << Answer::Ok << 1 << "passphrase" << "";
    // Text typed before Cancel, Escape or the close button is dropped: kind and password stay null
    // and exec() returns 0.
    QTest::newRow("Cancel after typing") << "typed" << Answer::Cancel << 0 << QString() << QString();
    QTest::newRow("Escape after typing") << "typed" << Answer::Escape << 0 << QString() << QString();
    QTest::newRow("close button after typing") << "typed" << Answer::CloseButton << 0 << QString() << QString();
}

void UnlockDlgTest::answerIsReadAfterExec() {
    QFETCH(QString, typed);
    QFETCH(Answer, answer);
    QFETCH(int, expectedResult);
    QFETCH(QString, expectedKind);
    QFETCH(QString, expectedPassword);

    UnlockDlg dialog;
    QSignalSpy closes(&dialog, &QDialogEx::signalClose);
    // execAnswering ends the modal run with the row's answer; the lambda types the row's text into
    // the field during that run.
    const int result = execAnswering(dialog, answer, [&] { QTest::keyClicks(field(dialog), typed); });

    QCOMPARE(result, expectedResult);
    QCOMPARE(dialog.kind(), expectedKind);
    // QString's == treats null and empty as equal, so nullness is compared separately: in the Ok
    // row with an empty field, expectedPassword is "" and a null password would still pass the
    // line above.
    QCOMPARE(dialog.kind().isNull(), expectedKind.isNull());
    QCOMPARE(dialog.password(), expectedPassword);
    QCOMPARE(dialog.password().isNull(), expectedPassword.isNull());
    // The form connects the box by name only: one ending per press.
    QCOMPARE(closes.count(), 1);
}

void UnlockDlgTest::keyboardEntersMaskedPasswordAndReturnAccepts() {
    const QString secret = QStringLiteral("c0rrect horse");
    LogCapture log;
    UnlockDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Focus reaches the field only once the window is active, through its focus chain; before
    // showing, formIsBuiltAsDesigned finds no focus widget at all.
    QCOMPARE(QApplication::focusWidget(), field(dialog));

    typeIntoWindow(dialog, secret);
    // On failure the message shows what the field displays, never the typed text.
    QVERIFY2(showsMasked(*field(dialog), secret), qPrintable(field(dialog)->displayText()));

    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.kind(), QStringLiteral("passphrase"));
    QCOMPARE(dialog.password(), secret);
    // LogCapture gathers log output for its lifetime, so the check covers typing and accepting
    // alike; the secret must appear nowhere in it.
    QVERIFY(!log.containsSubstring(secret.toStdString()));
}

// The rows and the check come from the shared dialog support; this file gives only the dialog type
// and the field name.
void UnlockDlgTest::fieldTakesWhatOneMessageCarries_data() { addFieldRoomRows(); }

void UnlockDlgTest::fieldTakesWhatOneMessageCarries() { checkFieldRoom<UnlockDlg>("keyfilePath"); }

void UnlockDlgTest::textsFollowInstalledLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");

    QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("解锁") << QString::fromUtf8("密码:")
                           << QString::fromUtf8("您的密码") << QString::fromUtf8("确定") << QString::fromUtf8("取消");
    QTest::newRow("en_US") << "en_US" << "Unlock" << "Password:" << "your password" << "OK" << "Cancel";
}

void UnlockDlgTest::textsFollowInstalledLanguage() {
    QFETCH(QString, lang);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, placeholder);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);

    // The translation is installed before the dialog is built, so the form's texts come from it as
    // the form is set up.
    ScopedTranslation translation(lang);
    QVERIFY(translation.isInstalled());
    UnlockDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.findChild<QLabel*>("label_3")->text(), label);
    QCOMPARE(field(dialog)->placeholderText(), placeholder);
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Ok)->text(), ok);
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Cancel)->text(), cancel);
}

void UnlockDlgTest::placeholderFainterThanText_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("framed");
    QTest::addColumn<QString>("text");  // the colour the sheet gives typed text

    const struct {
        const char* name;
        const char* theme;
        const char* text;
    } themes[] = {{"system", "0", ""}, {"dark", "1", "#eff0f1"}, {"light", "2", "#31363b"}, {"flat dark", "3", "#a9b7c6"}};
    for (const auto& theme : themes) {
        for (const char* framed : {"0", "1"}) {
            QTest::addRow("%s, framed %s", theme.name, framed) << theme.theme << framed << theme.text;
        }
    }
}

// The placeholder must not read as a typed password; the frame re-polishes
// the dialog when it takes it in, which applies the sheet's colours again.
void UnlockDlgTest::placeholderFainterThanText() {
    QFETCH(QString, theme);
    QFETCH(QString, framed);
    QFETCH(QString, text);

    // Theme and frame are read from the store, so both are set before buildAppStyleSheet and
    // prepareDialogWindow run.
    Settings::instance().setValue(kSettingTheme, theme.toStdString());
    Settings::instance().setValue(kSettingCustomTitle, framed.toStdString());
    // The guard runs however the function is left, including a failed QCOMPARE that returns early,
    // so the next row and the other tests start with no sheet, theme 0 and no frame.
    const auto restore = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        Settings::instance().setValue(kSettingTheme, "0");
        Settings::instance().setValue(kSettingCustomTitle, "0");
    });
    qApp->setStyleSheet(buildAppStyleSheet());
    UnlockDlg dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Unlock!"));
    dialog.show();
    // Lets the frame's re-polish run, so the palette read below carries the sheet's colours.
    QCoreApplication::processEvents();
    // With framed "1" the dialog sits inside the custom frame, whose top window is then not the
    // dialog itself.
    QCOMPARE(dialog.window() != &dialog, framed == "1");

    const QPalette colours = field(dialog)->palette();
    if (!text.isEmpty()) QCOMPARE(colours.color(QPalette::Text).name(), text);
    const QColor placeholder = colours.color(QPalette::PlaceholderText);
    // The placeholder is the text colour at half alpha: in the dark rows, #eff0f1 with alpha 128.
    QCOMPARE(placeholder.rgb(), colours.color(QPalette::Text).rgb());
    QCOMPARE(placeholder.alpha(), 128);
    // Closing the top window also closes the frame when there is one.
    dialog.window()->close();
}

VOSKMERE_QTEST_MAIN(UnlockDlgTest)
#include "UnlockDlgTest.moc"

/*
 * Tests PasswdInputDlg: the form it builds, how exec's result and the kept password relate once
 * the dialog ends, real keyboard entry into a shown window, the room in its field, and its texts
 * under each installed translation. Helpers from DialogTestSupport answer the dialog, type into
 * it, check field room and install translations; each test builds its own dialog.
 */
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include "DialogTestSupport.h"
#include "QtTestMain.h"
#include "passwdinputdlg.h"
#include "qdialogbuttonbox2.h"

using voskmere::test::addFieldRoomRows;
using voskmere::test::Answer;
using voskmere::test::checkFieldRoom;
using voskmere::test::execAnswering;
using voskmere::test::LogCapture;
using voskmere::test::ScopedTranslation;
using voskmere::test::showsMasked;
using voskmere::test::typeIntoWindow;

namespace {

// Widgets are looked up by the object names that formIsBuiltAsDesigned pins down.
QLineEdit* field(PasswdInputDlg& dialog) { return dialog.findChild<QLineEdit*>("lineEdit"); }
QDialogButtonBox* box(PasswdInputDlg& dialog) { return dialog.findChild<QDialogButtonBox*>("buttonBox"); }

}  // namespace

class PasswdInputDlgTest : public QObject {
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
};

void PasswdInputDlgTest::formIsBuiltAsDesigned() {
    PasswdInputDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("PasswdInputDlg"));
    QVERIFY(dialog.inherits("QDialogEx"));
    // The designed geometry: 396 by 75 at first, and never narrower than 300.
    QCOMPARE(dialog.size(), QSize(396, 75));
    QCOMPARE(dialog.minimumSize(), QSize(300, 0));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Input Passwd"));

    auto* form = qobject_cast<QFormLayout*>(dialog.layout());
    auto* label = dialog.findChild<QLabel*>("label");
    QVERIFY(form && label && field(dialog) && box(dialog));
    QCOMPARE(form->objectName(), QStringLiteral("formLayout"));
    // Row 0 pairs the label with the field; row 1's button box spans both columns.
    QCOMPARE(form->itemAt(0, QFormLayout::LabelRole)->widget(), label);
    QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), field(dialog));
    QCOMPARE(form->itemAt(1, QFormLayout::SpanningRole)->widget(), box(dialog));
    QCOMPARE(label->text(), QStringLiteral("Passwd:"));
    QCOMPARE(field(dialog)->echoMode(), QLineEdit::Password);
    // Asked for by the dialog itself, so it holds before the window is shown.
    QCOMPARE(dialog.focusWidget(), field(dialog));

    QVERIFY(box(dialog)->inherits("QDialogButtonBox2"));
    QCOMPARE(box(dialog)->orientation(), Qt::Horizontal);
    QCOMPARE(box(dialog)->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Raised label, box, field: the field ends on top of the stack.
    QList<QWidget*> stack = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // raise() moves a widget to the end of its parent's child list, so the last three direct
    // children give the stacking order from bottom to top.
    QCOMPARE(stack.mid(stack.size() - 3), (QList<QWidget*>{label, box(dialog), field(dialog)}));
}

void PasswdInputDlgTest::answerIsReadAfterExec_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<QString>("expectedPassword");  // null: no answer kept
    QTest::addColumn<int>("expectedCloseSignals");

    // Ok and Cancel run the form's connection and the slot: two endings each.
    QTest::newRow("Ok with a password") << "s3cret pass" << Answer::Ok << 1 << "s3cret pass" << 2;
    QTest::newRow("Ok with an empty field") << "" << Answer::Ok << 1 << "" << 2;
    QTest::newRow("Cancel after typing") << "typed" << Answer::Cancel << 0 << QString() << 2;
    // Escape and the close button bypass the button box, so only one ending emits signalClose.
    QTest::newRow("Escape after typing") << "typed" << Answer::Escape << 0 << QString() << 1;
    QTest::newRow("close button after typing") << "typed" << Answer::CloseButton << 0 << QString() << 1;
}

void PasswdInputDlgTest::answerIsReadAfterExec() {
    QFETCH(QString, typed);
    QFETCH(Answer, answer);
    QFETCH(int, expectedResult);
    QFETCH(QString, expectedPassword);
    QFETCH(int, expectedCloseSignals);

    PasswdInputDlg dialog;
    QSignalSpy closes(&dialog, &QDialogEx::signalClose);
    // The callback types the row's text into the field, and execAnswering ends the dialog the
    // row's way. exec's result is compared with QDialog's codes: 1 for accepted, 0 for rejected.
    const int result = execAnswering(dialog, answer, [&] { QTest::keyClicks(field(dialog), typed); });

    QCOMPARE(result, expectedResult);
    // Read after exec has returned: a rejected dialog keeps no password, so its value is a null
    // QString.
    QCOMPARE(dialog.password(), expectedPassword);
    // The caller tells "Ok with nothing typed" from "not Ok" by null-ness.
    QCOMPARE(dialog.password().isNull(), expectedPassword.isNull());
    QCOMPARE(closes.count(), expectedCloseSignals);
}

void PasswdInputDlgTest::keyboardEntersMaskedPasswordAndReturnAccepts() {
    const QString secret = QStringLiteral("Tr0ub4dor");
    LogCapture log;
    PasswdInputDlg dialog;
    dialog.show();
    // Key events go to the active window, so the test waits for activation; the field must already
    // have focus so that typing lands in it.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), field(dialog));

    typeIntoWindow(dialog, secret);
    // On failure the message shows what the field displayed in place of the mask.
    QVERIFY2(showsMasked(*field(dialog), secret), qPrintable(field(dialog)->displayText()));

    // Return is sent to the window rather than the field and must accept the dialog; QTRY_VERIFY
    // keeps processing events until the dialog hides.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.password(), secret);
    // No log line written during the test may contain the password, not even as part of a line.
    QVERIFY(!log.containsSubstring(secret.toStdString()));
}

void PasswdInputDlgTest::fieldTakesWhatOneMessageCarries_data() { addFieldRoomRows(); }

// The shared rows and check are pointed at this dialog's field named lineEdit.
void PasswdInputDlgTest::fieldTakesWhatOneMessageCarries() { checkFieldRoom<PasswdInputDlg>("lineEdit"); }

void PasswdInputDlgTest::textsFollowInstalledLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");

    QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("输入密码") << QString::fromUtf8("密码:")
                           << QString::fromUtf8("确定") << QString::fromUtf8("取消");
    QTest::newRow("en_US") << "en_US" << "Input Passwd" << "Passwd:" << "OK" << "Cancel";
}

void PasswdInputDlgTest::textsFollowInstalledLanguage() {
    QFETCH(QString, lang);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);

    // Installed before the dialog is built, so the texts it sets while building are translated.
    // The en_US row checks that the English file yields the source texts, with "OK" for the Ok
    // button.
    ScopedTranslation translation(lang);
    QVERIFY(translation.isInstalled());
    PasswdInputDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), label);
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Ok)->text(), ok);
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Cancel)->text(), cancel);
}

VOSKMERE_QTEST_MAIN(PasswdInputDlgTest)
#include "PasswdInputDlgTest.moc"

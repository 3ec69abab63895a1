/*
 * Tests the crypt-removal confirmation dialog: its form, the answer it records, Return as
 * confirmation, and its translated texts. Each test builds a fresh dialog and ends it through
 * execAnswering or a real key press. isConfirmed() is read only after exec() has returned. The
 * answer test also runs one dialog twice, to show that a later answer replaces an earlier Ok.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "QtTestMain.h"
#include "removecryptdlg.h"

using voskmere::test::Answer;
using voskmere::test::execAnswering;
using voskmere::test::ScopedTranslation;

namespace {

// Returns null when no child has the name; the form test checks all three for null before using
// them.
QLabel* label(RemoveCryptDlg& dialog, const char* name) { return dialog.findChild<QLabel*>(name); }
QDialogButtonBox* box(RemoveCryptDlg& dialog) { return dialog.findChild<QDialogButtonBox*>("buttonBox"); }

}  // namespace

class RemoveCryptDlgTest : public QObject {
    Q_OBJECT

private slots:
    void formIsBuiltAsDesigned();
    void answerIsReadAfterExec_data();
    void answerIsReadAfterExec();
    void returnConfirms();
    void textsFollowInstalledLanguage_data();
    void textsFollowInstalledLanguage();
};

void RemoveCryptDlgTest::formIsBuiltAsDesigned() {
    RemoveCryptDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("RemoveCryptDlg"));
    QVERIFY(dialog.inherits("QDialogEx"));
    QCOMPARE(dialog.size(), QSize(400, 160));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirm Crypt Removal"));
    // A new dialog reports no confirmation before any run.
    QVERIFY(!dialog.isConfirmed());

    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QVERIFY(layout && label(dialog, "label") && label(dialog, "label_2") && box(dialog));
    QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(layout->itemAt(0)->widget(), label(dialog, "label"));
    QCOMPARE(layout->itemAt(1)->widget(), label(dialog, "label_2"));
    QCOMPARE(layout->itemAt(2)->widget(), box(dialog));
    QCOMPARE(label(dialog, "label")->text(), QStringLiteral("Are you sure you want to remove crypt configuration?"));
    QCOMPARE(label(dialog, "label_2")->text(),
             QStringLiteral("This operation will remove encryption settings from this repository."));
    // Both labels must be centred and wrap their text.
    for (const char* name : {"label", "label_2"}) {
        QCOMPARE(label(dialog, name)->alignment(), Qt::AlignCenter);
        QVERIFY(label(dialog, name)->wordWrap());
    }

    // The toolkit's own box: its buttons keep the toolkit's texts.
    QVERIFY(!box(dialog)->inherits("QDialogButtonBox2"));
    QCOMPARE(box(dialog)->orientation(), Qt::Horizontal);
    QCOMPARE(box(dialog)->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void RemoveCryptDlgTest::answerIsReadAfterExec_data() {
    QTest::addColumn<bool>("confirmedBefore");  // an earlier run answered Ok
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<bool>("expectedConfirmed");
    QTest::addColumn<int>("expectedCloseSignals");

    // Ok and Cancel run the form's connection and the slot: two endings each.
    QTest::newRow("Ok") << false << Answer::Ok << 1 << true << 2;
    QTest::newRow("Cancel") << false << Answer::Cancel << 0 << false << 2;
    QTest::newRow("Escape") << false << Answer::Escape << 0 << false << 1;
    QTest::newRow("close button") << false << Answer::CloseButton << 0 << false << 1;
    // The same dialog runs twice, so the second answer must clear the confirmation the first Ok
    // left set.
    QTest::newRow("Cancel after an earlier Ok") << true << Answer::Cancel << 0 << false << 2;
}

void RemoveCryptDlgTest::answerIsReadAfterExec() {
    QFETCH(bool, confirmedBefore);
    QFETCH(Answer, answer);
    QFETCH(int, expectedResult);
    QFETCH(bool, expectedConfirmed);
    QFETCH(int, expectedCloseSignals);

    RemoveCryptDlg dialog;
    // An Ok run first, so the row starts with isConfirmed() true.
    if (confirmedBefore) {
        QCOMPARE(execAnswering(dialog, Answer::Ok), 1);
        QVERIFY(dialog.isConfirmed());
    }
    // Created after the earlier run, so only the endings of the run under test are counted.
    QSignalSpy closes(&dialog, &QDialogEx::signalClose);
    QCOMPARE(execAnswering(dialog, answer), expectedResult);
    QCOMPARE(dialog.isConfirmed(), expectedConfirmed);
    QCOMPARE(closes.count(), expectedCloseSignals);
}

void RemoveCryptDlgTest::returnConfirms() {
    RemoveCryptDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Return goes to the window with no editor focused and is expected to act as Ok.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Accepting by key must set the confirmation just as clicking Ok does.
    QVERIFY(dialog.isConfirmed());
}

void RemoveCryptDlgTest::textsFollowInstalledLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("consequence");

    QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("确认删除") << QString::fromUtf8("确定删除加密信息?")
                           << QString::fromUtf8("这个操作将会清楚这个仓库的加密配置信息.");
    QTest::newRow("en_US") << "en_US" << "Confirm Crypt Removal"
                           << "Are you sure you want to remove crypt configuration?"
                           << "This operation will remove encryption settings from this repository.";
}

void RemoveCryptDlgTest::textsFollowInstalledLanguage() {
    QFETCH(QString, lang);
    QFETCH(QString, title);
    QFETCH(QString, question);
    QFETCH(QString, consequence);

    ScopedTranslation translation(lang);
    QVERIFY(translation.isInstalled());
    RemoveCryptDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(label(dialog, "label")->text(), question);
    QCOMPARE(label(dialog, "label_2")->text(), consequence);

    // Not the program's "OK" and "Cancel": the same texts as any toolkit box.
    QDialogButtonBox toolkitBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Ok)->text(), toolkitBox.button(QDialogButtonBox::Ok)->text());
    QCOMPARE(box(dialog)->button(QDialogButtonBox::Cancel)->text(),
             toolkitBox.button(QDialogButtonBox::Cancel)->text());
}

VOSKMERE_QTEST_MAIN(RemoveCryptDlgTest)
#include "RemoveCryptDlgTest.moc"

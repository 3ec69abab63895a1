/*
 * Checks that a QDialogButtonBox2 gives its Ok and Cancel buttons the texts "OK" and "Cancel" at
 * its first resize, leaves every other button's text as the dialog set it, and never relabels on
 * later resizes. Each data row picks the box's standard buttons and whether the box is hidden
 * while its dialog is first sized. The test labels every button, sizes and shows the dialog, and
 * then compares each button's text with the row's expectation. A hidden box keeps the dialog's
 * texts until it is itself shown.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "QtTestMain.h"
#include "qdialogbuttonbox2.h"

class QDialogButtonBox2Test : public QObject {
    Q_OBJECT

private slots:
    void firstResizeSetsOwnTexts_data();
    void firstResizeSetsOwnTexts();
};

void QDialogButtonBox2Test::firstResizeSetsOwnTexts_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("startsHidden");
    QTest::addColumn<QString>("okText");  // null: the box has no Ok button
    QTest::addColumn<QString>("cancelText");

    const int okCancel = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    QTest::newRow("Ok and Cancel") << okCancel << false << "OK" << "Cancel";
    QTest::newRow("Ok only") << int{QDialogButtonBox::Ok} << false << "OK" << QString();
    QTest::newRow("Cancel only") << int{QDialogButtonBox::Cancel} << false << QString() << "Cancel";
    QTest::newRow("Help keeps the dialog's text") << (okCancel | QDialogButtonBox::Help) << false << "OK" << "Cancel";
    // The box stays hidden through the dialog's sizing and showing, so its first resize only comes
    // when it is shown afterwards.
    QTest::newRow("box shown after its dialog") << okCancel << true << "OK" << "Cancel";
}

void QDialogButtonBox2Test::firstResizeSetsOwnTexts() {
    QFETCH(int, buttons);
    QFETCH(bool, startsHidden);
    QFETCH(QString, okText);
    QFETCH(QString, cancelText);

    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QDialogButtonBox2(&dialog);
    layout->addWidget(box);
    box->setStandardButtons(QDialogButtonBox::StandardButtons(buttons));
    // This text differs from both expected texts, so any text the box sets later shows up in the
    // comparisons.
    for (QAbstractButton* button : box->buttons()) button->setText("set by the dialog");

    // Help and every other standard button fall to the default branch, so their text is expected
    // to stay as the dialog set it.
    const auto expectedText = [&](QAbstractButton* button) {
        switch (box->standardButton(button)) {
            case QDialogButtonBox::Ok: return okText;
            case QDialogButtonBox::Cancel: return cancelText;
            default: return QStringLiteral("set by the dialog");
        }
    };

    // A box shown with its dialog has its texts before the dialog takes its
    // size, so that the dialog is sized for them.
    if (startsHidden) box->hide();
    // The layout gives a visible box its size here, which is its first resize. A hidden box gets
    // none, so it keeps the dialog's texts.
    dialog.adjustSize();
    for (QAbstractButton* button : box->buttons()) {
        QCOMPARE(button->text(), startsHidden ? QStringLiteral("set by the dialog") : expectedText(button));
    }

    if (startsHidden) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QAbstractButton* button : box->buttons()) QCOMPARE(button->text(), QStringLiteral("set by the dialog"));
        box->show();
    } else {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    QCOMPARE(box->button(QDialogButtonBox::Ok) != nullptr, !okText.isNull());
    QCOMPARE(box->button(QDialogButtonBox::Cancel) != nullptr, !cancelText.isNull());
    for (QAbstractButton* button : box->buttons()) QCOMPARE(button->text(), expectedText(button));

    // Only the first resize sets them: later labels survive further resizes.
    for (QAbstractButton* button : box->buttons()) button->setText("relabelled");
    const QSize before = box->size();
    dialog.resize(dialog.width() + 60, dialog.height() + 20);
    // This retries until the box has taken the new size, so the check that follows runs after an
    // actual resize of the box.
    QTRY_VERIFY(box->size() != before);
    for (QAbstractButton* button : box->buttons()) QCOMPARE(button->text(), QStringLiteral("relabelled"));
}

VOSKMERE_QTEST_MAIN(QDialogButtonBox2Test)
#include "QDialogButtonBox2Test.moc"

/*
 * Checks, for each way a QDialogEx can end, which signals fire and in what order, what exec()
 * returns, and that the window ends up hidden. Each data row names one ending. The test records
 * every emitted signal into a single list through lambda connections. It schedules the ending on a
 * zero-delay timer so the ending runs inside exec()'s own event loop, then compares the list with
 * the row. A second timer hides the dialog if the ending did not, so a hang shows up as a failed
 * comparison with "watchdog" in the list.
 */
#include <QCloseEvent>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include "QtTestMain.h"
#include "qdialogex.h"

namespace {

// The five ways the test can end a dialog; carried through the data table, which is why it is
// declared as a metatype below.
enum class Ending { Accept, Reject, Escape, CloseCall, WindowCloseButton };

// Performs one ending on a dialog whose exec() loop is already running, since it is only called
// from a timer.
void end(QDialogEx& dialog, Ending ending) {
    switch (ending) {
        case Ending::Accept: dialog.accept(); break;
        case Ending::Reject: dialog.reject(); break;
        // Sent to the dialog widget itself, so the key goes through the dialog's own key handling.
        case Ending::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Ending::CloseCall: dialog.close(); break;
        case Ending::WindowCloseButton: {
            // What the window system delivers for the title bar's close button.
            QCloseEvent event;
            // Sent to the window handle, not the widget, as the window system would; by the time
            // the timer fires, exec() has shown the dialog, so the handle exists.
            QCoreApplication::sendEvent(dialog.windowHandle(), &event);
            break;
        }
    }
}

}  // namespace

// Lets Ending be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Ending)

class QDialogExTest : public QObject {
    Q_OBJECT

private slots:
    void endingEmitsSignalCloseLast_data();
    void endingEmitsSignalCloseLast();
};

void QDialogExTest::endingEmitsSignalCloseLast_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("expectedSignals");
    QTest::addColumn<int>("expectedResult");

    // Shared by reject() and Escape: both give result 0, so finished carries 0, and signalClose
    // comes last.
    const QStringList rejected{"rejected", "finished(0)", "signalClose"};
    QTest::newRow("accept") << Ending::Accept << QStringList{"accepted", "finished(1)", "signalClose"} << 1;
    QTest::newRow("reject") << Ending::Reject << rejected << 0;
    QTest::newRow("escape") << Ending::Escape << rejected << 0;
    // A closed window only tells its frame: no rejected(), no finished().
    QTest::newRow("close()") << Ending::CloseCall << QStringList{"signalClose"} << 0;
    QTest::newRow("window close button") << Ending::WindowCloseButton << QStringList{"signalClose"} << 0;
}

void QDialogExTest::endingEmitsSignalCloseLast() {
    QFETCH(Ending, ending);
    QFETCH(QStringList, expectedSignals);
    QFETCH(int, expectedResult);

    QDialogEx dialog;
    QStringList emitted;
    // Every lambda appends to the same list, so the list order is the emission order; finished is
    // recorded with its argument, as in "finished(1)".
    connect(&dialog, &QDialog::finished, [&](int result) { emitted << QStringLiteral("finished(%1)").arg(result); });
    connect(&dialog, &QDialog::accepted, [&] { emitted << "accepted"; });
    connect(&dialog, &QDialog::rejected, [&] { emitted << "rejected"; });
    connect(&dialog, &QDialogEx::signalClose, [&] { emitted << "signalClose"; });

    // A zero delay runs this on the first pass of the loop that exec() starts below, after the
    // dialog is shown.
    QTimer::singleShot(0, &dialog, [&] { end(dialog, ending); });
    // Ends a loop that the action failed to end, so the comparison reports it.
    QTimer::singleShot(10000, &dialog, [&] {
        emitted << "watchdog";
        dialog.hide();
    });
    // Blocks until the ending or the watchdog hides the dialog.
    const int result = dialog.exec();

    QCOMPARE(emitted, expectedSignals);
    QCOMPARE(result, expectedResult);
    QVERIFY(!dialog.isVisible());
}

VOSKMERE_QTEST_MAIN(QDialogExTest)
#include "QDialogExTest.moc"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>

#include "QtTestMain.h"
#include "Settings.h"
#include "inddataevent.h"
#include "inddatagate.h"
#include "inddatawriter.h"
#include "preparedialogwindow.h"
#include "qdialogbuttonbox2.h"
#include "richindicatordlg.h"

using voskmere::test::LogCapture;

namespace {

using PostCall = std::function<void(RichIndicatorDlg&)>;
using WindowCall = std::function<void(RichIndicatorDlg&)>;

// One record from its key and values, as the window reads them.
template <typename... Values>
QByteArray record(const QString& key, const Values&... values) {
    IndDataWriter writer;
    writer << key;
    ((writer << values), ...);
    return writer.bytes();
}

QByteArray fromHex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// Keeps a copy of every payload posted to the object it filters.
class PayloadRecorder : public QObject {
public:
    QList<QByteArray> payloads;

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == kIndDataEventType) payloads << static_cast<IndDataEvent*>(event)->payload();
        return false;
    }
};

struct Window {
    explicit Window(bool showText = false) : dialog(showText) {}

    QLabel* label() { return dialog.findChild<QLabel*>("labelMsg"); }
    QProgressBar* bar() { return dialog.findChild<QProgressBar*>("progressBar"); }
    QTextEdit* text() { return dialog.findChild<QTextEdit*>("text"); }
    QDialogButtonBox* box() { return dialog.findChild<QDialogButtonBox*>("buttonBox"); }
    bool finished() { return !box()->isHidden(); }

    // Applies what has been posted so far, as the window's loop would.
    void deliver() { QCoreApplication::sendPostedEvents(&dialog, kIndDataEventType); }

    bool setDataByName(const QByteArray& payload) {
        return QMetaObject::invokeMethod(&dialog, "onSetData", Qt::DirectConnection, Q_ARG(QByteArray, payload));
    }

    RichIndicatorDlg dialog;
};

QStringList receivedKeys(const LogCapture& log) {
    QStringList keys;
    for (const std::string& line : log.lines()) {
        const QString text = QString::fromStdString(line);
        if (text.startsWith("RichIndicatorDlg: recv cmd:")) keys << text.mid(27);
    }
    return keys;
}

// Presses `which` once the box is on screen, from inside the window's loop.
void pressWhenShown(QDialogButtonBox* box, QDialogButtonBox::StandardButton which) {
    auto* poll = new QTimer(box);
    QObject::connect(poll, &QTimer::timeout, box, [box, which, poll] {
        if (!box->isVisible()) return;
        poll->stop();
        box->button(which)->click();
    });
    poll->start(5);
}

}  // namespace

Q_DECLARE_METATYPE(PostCall)

class RichIndicatorDlgTest : public QObject {
    Q_OBJECT

private slots:
    void formIsBuiltAsDesigned();
    void postWritesOneRecordByteForByte_data();
    void postWritesOneRecordByteForByte();
    void payloadIsAppliedRecordByRecord_data();
    void payloadIsAppliedRecordByRecord();
    void textRecordsFillOutputView_data();
    void textRecordsFillOutputView();
    void progressStep_data();
    void progressStep();
    void stockTextsByIndex_data();
    void stockTextsByIndex();
    void iconChangesNothing();
    void finishOffersOkAndCancel_data();
    void finishOffersOkAndCancel();
    void autoCloseAcceptsAfterDelay();
    void autoCloseCancelledWhenWindowGoesFirst();
    void recordsFromAnotherThreadApplyInPostingOrder();
    void readerWaitsAtTheBoundUntilRecordsAreApplied_data();
    void readerWaitsAtTheBoundUntilRecordsAreApplied();
    void windowThatStopsApplyingLetsTheWaitingReaderGo_data();
    void windowThatStopsApplyingLetsTheWaitingReaderGo();
    void readerWaitsAgainOnceTheWindowShowsAgain();
    void destroyedWindowLetsTheWaitingReaderGo();
    void keysBeforeAndAfterTheFinish_data();
    void keysBeforeAndAfterTheFinish();
    void textRecordCostDoesNotGrowWithTheLog();
    void textsFromTheMainToolArePlain();
};

void RichIndicatorDlgTest::formIsBuiltAsDesigned() {
    Window window;
    RichIndicatorDlg& dialog = window.dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("RichIndicatorDlg"));
    QVERIFY(dialog.inherits("QDialogEx"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Voskmere"));
    QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    auto* top = dialog.findChild<QWidget*>("topWidget");
    auto* icon = dialog.findChild<QLabel*>("iconLabel");
    auto* inner = dialog.findChild<QWidget*>("widget_2");
    QVERIFY(top && icon && inner && window.label() && window.bar() && window.text() && window.box());
    QCOMPARE(dialog.layout()->itemAt(0)->widget(), top);
    QCOMPARE(dialog.layout()->itemAt(1)->widget(), window.text());
    QCOMPARE(dialog.layout()->itemAt(2)->widget(), window.box());
    QCOMPARE(top->minimumSize(), QSize(510, 0));

    QCOMPARE(icon->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(icon->minimumSize(), QSize(0, 90));
    QCOMPARE(icon->baseSize(), QSize(80, 80));
    const QPixmap picture = icon->pixmap(Qt::ReturnByValue);
    QVERIFY2(!picture.isNull(), "the program icon did not load from the resources");
    QCOMPARE(picture.size(), QSize(64, 70));

    int left = 0, topMargin = 0, right = 0, bottom = 0;
    inner->layout()->getContentsMargins(&left, &topMargin, &right, &bottom);
    QCOMPARE(left, 1);
    QCOMPARE(topMargin, 45);
    QCOMPARE(right, inner->style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, inner));
    QCOMPARE(bottom, 25);

    QCOMPARE(window.label()->text(), QStringLiteral("Processing..."));
    // The status comes from the main tool: its width never counts.
    QCOMPARE(window.label()->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(window.label()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(window.bar()->minimum(), 0);
    QCOMPARE(window.bar()->maximum(), 99);
    QCOMPARE(window.bar()->value(), 0);
    QCOMPARE(window.bar()->minimumHeight(), 20);
    QCOMPARE(window.bar()->maximumHeight(), 20);
    QVERIFY(window.text()->isHidden());
    QVERIFY(!window.text()->isReadOnly());

    QVERIFY(window.box()->inherits("QDialogButtonBox2"));
    QVERIFY(window.box()->isHidden());
    QVERIFY(window.box()->centerButtons());
    QCOMPARE(window.box()->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(window.box()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Ok"));
    QCOMPARE(window.box()->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));

    Window withText(true);
    QVERIFY(!withText.text()->isHidden());
}

void RichIndicatorDlgTest::postWritesOneRecordByteForByte_data() {
    QTest::addColumn<PostCall>("post");
    QTest::addColumn<QByteArray>("expected");

    // Key "string" (12 bytes of UTF-16), then the id.
    QTest::newRow("postString 6") << PostCall([](RichIndicatorDlg& d) { d.postString(6); })
                                  << fromHex("0000000C 0073 0074 0072 0069 006E 0067  00000006");
    QTest::newRow("postString -1") << PostCall([](RichIndicatorDlg& d) { d.postString(-1); })
                                   << fromHex("0000000C 0073 0074 0072 0069 006E 0067  FFFFFFFF");
    QTest::newRow("postIcon null string") << PostCall([](RichIndicatorDlg& d) { d.postIcon(QString()); })
                                          << fromHex("00000008 0069 0063 006F 006E  FFFFFFFF");
    QTest::newRow("postMsg empty string") << PostCall([](RichIndicatorDlg& d) { d.postMsg(QStringLiteral("")); })
                                          << fromHex("00000006 006D 0073 0067  00000000");
    QTest::newRow("postText beyond the BMP")
        << PostCall([](RichIndicatorDlg& d) { d.postText(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80")); })
        << fromHex("00000008 0074 0065 0078 0074  00000006 00E9 D83D DE00");
    QTest::newRow("postInd") << PostCall([](RichIndicatorDlg& d) { d.postInd("ab", -1, 1000); })
                             << fromHex("00000006 0069 006E 0064  00000004 0061 0062  FFFFFFFF  000003E8");
    QTest::newRow("postIndId") << PostCall([](RichIndicatorDlg& d) { d.postIndId(10, 0x01020304, INT_MIN); })
                               << fromHex("0000000A 0069 006E 0064 0069 0064  0000000A  01020304  80000000");
}

void RichIndicatorDlgTest::postWritesOneRecordByteForByte() {
    QFETCH(PostCall, post);
    QFETCH(QByteArray, expected);

    Window window;
    PayloadRecorder recorder;
    window.dialog.installEventFilter(&recorder);
    post(window.dialog);
    window.deliver();

    QCOMPARE(recorder.payloads.size(), 1);
    QCOMPARE(recorder.payloads.first().toHex(' '), expected.toHex(' '));
}

void RichIndicatorDlgTest::payloadIsAppliedRecordByRecord_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QStringList>("keys");

    const QString initial = QStringLiteral("Processing...");
    QTest::newRow("msg then ind") << record("msg", QString("first")) + record("ind", QString("second"), 10, 20)
                                  << "second" << 50 << false << QStringList{"msg", "ind"};
    QTest::newRow("ind then msg") << record("ind", QString("first"), 10, 20) + record("msg", QString("second"))
                                  << "second" << 50 << false << QStringList{"ind", "msg"};
    // An unknown key has no values: the next bytes are read as the next key.
    QTest::newRow("unknown key") << record("bogus") + record("msg", QString("after")) << "after" << 0 << false
                                 << QStringList{"bogus", "msg"};
    // The missing total reads as 0, so pos 5 counts as the end.
    QTest::newRow("ends inside ind") << record("ind", QString("half"), 5, 7).chopped(4) << "half" << 99 << true
                                     << QStringList{"ind"};
    QTest::newRow("ends inside a string") << record("msg", QString("abcdef")).chopped(6) << "" << 0 << false
                                          << QStringList{"msg"};
    QTest::newRow("ends inside the key") << record("msg", QString("x")).left(6) << initial << 0 << false
                                         << QStringList{""};
    QTest::newRow("empty payload") << QByteArray() << initial << 0 << false << QStringList{};
}

void RichIndicatorDlgTest::payloadIsAppliedRecordByRecord() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, label);
    QFETCH(int, bar);
    QFETCH(bool, finished);
    QFETCH(QStringList, keys);

    Window window;
    LogCapture log;
    QVERIFY(window.setDataByName(payload));

    QCOMPARE(window.label()->text(), label);
    QCOMPARE(window.bar()->value(), bar);
    QCOMPARE(window.finished(), finished);
    QCOMPARE(receivedKeys(log), keys);
}

void RichIndicatorDlgTest::textRecordsFillOutputView_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("shown");

    QTest::newRow("percentages rewrite one line") << QStringList{"Copying 10%", "Copying 55%", "Done"}
                                                  << "Copying 55%\nDone";
    QTest::newRow("percentage after a plain line")
        << QStringList{"Copying 10%", "Copying 55%", "Done", "Copying 70%"} << "Copying 55%\nDone\nCopying 70%";
    QTest::newRow("trimmed") << QStringList{"  50%  \n"} << "50%";
    QTest::newRow("plain lines") << QStringList{"a", "b"} << "a\nb";
    QTest::newRow("line separator ends a line")
        << QStringList{QStringLiteral("a") + QChar(QChar::LineSeparator) + QStringLiteral("b 10%"), "c 20%"} << "a\nc 20%";
    QTest::newRow("line break inside a text") << QStringList{"a 1%\nb 2%", "c 3%"} << "a 1%\nc 3%";
    QTest::newRow("white space only adds an empty line") << QStringList{"a", " \t\r\n", "b"} << "a\n\nb";
    QTest::newRow("empty last line is not replaced") << QStringList{"Copying 10%", "   ", "Copying 20%"}
                                                     << "Copying 10%\n\nCopying 20%";
}

void RichIndicatorDlgTest::textRecordsFillOutputView() {
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);

    Window window;
    for (const QString& text : texts) window.dialog.postText(text);
    window.deliver();

    QCOMPARE(window.text()->toPlainText(), shown);
    QVERIFY(window.text()->textCursor().atEnd());
    QVERIFY(window.text()->isHidden());
}

void RichIndicatorDlgTest::progressStep_data() {
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("finished");

    // Every row starts from a bar at 40.
    QTest::newRow("0 of 1") << 0 << 1 << 99 << true;
    QTest::newRow("10 of 20") << 10 << 20 << 50 << false;
    QTest::newRow("989 of 1000") << 989 << 1000 << 98 << false;
    QTest::newRow("990 of 1000") << 990 << 1000 << 99 << true;
    QTest::newRow("999 of 1000") << 999 << 1000 << 99 << true;
    QTest::newRow("1500 of 1000") << 1500 << 1000 << 99 << true;
    QTest::newRow("5 of 0") << 5 << 0 << 99 << true;
    QTest::newRow("-5 of 0") << -5 << 0 << 40 << false;
    QTest::newRow("negative pos") << -10 << 100 << 40 << false;
    QTest::newRow("INT_MIN pos") << INT_MIN << 100 << 40 << false;
    QTest::newRow("INT_MIN total") << 0 << INT_MIN << 99 << true;
    QTest::newRow("200 percent of a negative total") << -10 << -5 << 40 << true;
}

void RichIndicatorDlgTest::progressStep() {
    QFETCH(int, pos);
    QFETCH(int, total);
    QFETCH(int, bar);
    QFETCH(bool, finished);

    Window window;
    window.dialog.postInd("start", 40, 100);
    window.deliver();
    QCOMPARE(window.bar()->value(), 40);

    window.dialog.postInd("step", pos, total);
    window.deliver();
    QCOMPARE(window.bar()->value(), bar);
    QCOMPARE(window.finished(), finished);
}

void RichIndicatorDlgTest::stockTextsByIndex_data() {
    QTest::addColumn<PostCall>("post");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("contentLine");  // empty: none expected

    QTest::newRow("string 0") << PostCall([](RichIndicatorDlg& d) { d.postString(0); }) << "finished" << 0 << "";
    QTest::newRow("string 10") << PostCall([](RichIndicatorDlg& d) { d.postString(10); }) << "Passwd error" << 0
                               << "";
    QTest::newRow("string 11") << PostCall([](RichIndicatorDlg& d) { d.postString(11); }) << "before" << 0 << "";
    QTest::newRow("string -1") << PostCall([](RichIndicatorDlg& d) { d.postString(-1); }) << "before" << 0 << "";
    QTest::newRow("indid 6") << PostCall([](RichIndicatorDlg& d) { d.postIndId(6, 30, 100); }) << "Done" << 30
                             << "conten:6 str:Done";
    QTest::newRow("indid 9") << PostCall([](RichIndicatorDlg& d) { d.postIndId(9, 1, 100); })
                             << "Init Crypt Finished!" << 1 << "conten:9 str:Init Crypt Finished!";
    QTest::newRow("indid 12") << PostCall([](RichIndicatorDlg& d) { d.postIndId(12, 10, 20); }) << "before" << 50
                              << "conten:12 str:";
    QTest::newRow("indid -1") << PostCall([](RichIndicatorDlg& d) { d.postIndId(-1, 10, 20); }) << "before" << 50
                              << "conten:-1 str:";
}

void RichIndicatorDlgTest::stockTextsByIndex() {
    QFETCH(PostCall, post);
    QFETCH(QString, label);
    QFETCH(int, bar);
    QFETCH(QString, contentLine);

    Window window;
    window.dialog.postMsg("before");
    window.deliver();
    LogCapture log;
    post(window.dialog);
    window.deliver();

    QCOMPARE(window.label()->text(), label);
    QCOMPARE(window.bar()->value(), bar);
    QStringList contentLines;
    for (const std::string& line : log.lines()) {
        if (line.rfind("conten:", 0) == 0) contentLines << QString::fromStdString(line);
    }
    QCOMPARE(contentLines, contentLine.isEmpty() ? QStringList() : QStringList{contentLine});
}

void RichIndicatorDlgTest::iconChangesNothing() {
    Window window;
    window.dialog.postInd("working", 25, 100);
    window.dialog.postText("line");
    window.deliver();

    LogCapture log;
    window.dialog.postIcon(":/res/icons/voskmere.ico");
    window.deliver();

    QCOMPARE(receivedKeys(log), QStringList{"icon"});
    QCOMPARE(window.label()->text(), QStringLiteral("working"));
    QCOMPARE(window.bar()->value(), 25);
    QCOMPARE(window.text()->toPlainText(), QStringLiteral("line"));
    QVERIFY(!window.finished());
}

void RichIndicatorDlgTest::finishOffersOkAndCancel_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");

    QTest::newRow("Ok") << int{QDialogButtonBox::Ok} << 1;
    QTest::newRow("Cancel") << int{QDialogButtonBox::Cancel} << 0;
}

void RichIndicatorDlgTest::finishOffersOkAndCancel() {
    QFETCH(int, button);
    QFETCH(int, result);

    Window window;
    QSignalSpy closed(&window.dialog, &QDialogEx::signalClose);
    window.dialog.setAutoClose(false);
    window.dialog.postInd("almost", 50, 100);
    window.dialog.postInd("done", 99, 100);
    pressWhenShown(window.box(), QDialogButtonBox::StandardButton(button));
    QTimer::singleShot(10000, &window.dialog, [&] { window.dialog.done(-99); });

    QCOMPARE(window.dialog.exec(), result);
    QCOMPARE(closed.count(), 1);
    // The box's own texts replaced the window's "Ok" when it was first shown.
    QCOMPARE(window.box()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    QCOMPARE(window.box()->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

void RichIndicatorDlgTest::autoCloseAcceptsAfterDelay() {
    Window window;
    window.dialog.setAutoClose(true);
    window.dialog.show();
    QElapsedTimer clock;
    QList<qint64> acceptedAfter;
    connect(&window.dialog, &QDialog::accepted, [&] { acceptedAfter << clock.elapsed(); });

    clock.start();
    window.dialog.postInd("done", 1, 1);
    window.dialog.postIndId(0, 5, 5);  // every finish starts a further timer
    window.deliver();

    QTRY_COMPARE_WITH_TIMEOUT(acceptedAfter.size(), 2, 5000);
    QVERIFY2(acceptedAfter.first() >= RichIndicatorDlg::kAutoCloseDelay, qPrintable(QString::number(acceptedAfter.first())));
    QVERIFY(!window.finished());
    QCOMPARE(window.dialog.result(), int{QDialog::Accepted});
}

void RichIndicatorDlgTest::autoCloseCancelledWhenWindowGoesFirst() {
    bool goneAccepted = false;
    auto gone = std::make_unique<RichIndicatorDlg>(false);
    gone->setAutoClose(true);
    connect(gone.get(), &QDialog::accepted, [&] { goneAccepted = true; });
    gone->postInd("done", 1, 1);
    QCoreApplication::sendPostedEvents(gone.get(), kIndDataEventType);
    gone.reset();

    // A window finished after the destroyed one shows when its timer would
    // have fired.
    Window control;
    control.dialog.setAutoClose(true);
    QSignalSpy controlAccepted(&control.dialog, &QDialog::accepted);
    control.dialog.postInd("done", 1, 1);
    control.deliver();
    QTRY_COMPARE_WITH_TIMEOUT(controlAccepted.count(), 1, 5000);
    QVERIFY(!goneAccepted);
}

void RichIndicatorDlgTest::recordsFromAnotherThreadApplyInPostingOrder() {
    constexpr int kRecords = 3000;
    Window window;
    QStringList expected;
    for (int i = 0; i < kRecords; ++i) expected << QString::number(i);

    // More records than the window holds unapplied: the reader waits for
    // the window's loop on the way.
    std::thread reader([&] {
        for (int i = 0; i < kRecords; ++i) {
            window.dialog.postText(QString::number(i));
            window.dialog.postMsg(QStringLiteral("msg %1").arg(i));
        }
    });

    QTRY_COMPARE_WITH_TIMEOUT(window.text()->document()->blockCount(), kRecords, 30000);
    reader.join();
    QCOMPARE(window.text()->toPlainText().split('\n'), expected);
    QCOMPARE(window.label()->text(), QStringLiteral("msg %1").arg(kRecords - 1));
}

// Posts `count` "msg" records of `text` on a thread of its own and counts
// the posts that have returned.
class FloodingReader {
public:
    FloodingReader(RichIndicatorDlg& dialog, const QString& text, int count)
        : window(&dialog), count(count), progress(std::make_shared<Progress>()),
          thread([target = &dialog, text, count, progress = progress] {
              for (int i = 0; i < count; ++i) {
                  target->postMsg(text);
                  std::lock_guard<std::mutex> lock(progress->mutex);
                  ++progress->posted;
                  progress->changed.notify_all();
              }
          }) {}
    // A test that failed may leave the reader waiting at the bound: the
    // window is ended first, so that the join cannot hang. A reader that a
    // destroyed window left waiting can no longer be let go: it stays where
    // it is until the program ends, holding only its own counter.
    ~FloodingReader() {
        if (window) window->done(QDialog::Rejected);
        if (window || postedSoFar() == count) {
            thread.join();
        } else {
            thread.detach();
        }
    }

    // Without taking events, unlike QTRY_*, which would apply the records.
    // A few seconds: posting thousands of records takes milliseconds.
    int waitForPosted(int atLeast) {
        std::unique_lock<std::mutex> lock(progress->mutex);
        progress->changed.wait_for(lock, std::chrono::seconds(5), [&] { return progress->posted >= atLeast; });
        return progress->posted;
    }
    int postedSoFar() {
        std::lock_guard<std::mutex> lock(progress->mutex);
        return progress->posted;
    }

private:
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        int posted = 0;
    };

    QPointer<RichIndicatorDlg> window;
    const int count;
    const std::shared_ptr<Progress> progress;
    // Last: it starts once the members it uses are there.
    std::thread thread;
};

void RichIndicatorDlgTest::readerWaitsAtTheBoundUntilRecordsAreApplied_data() {
    QTest::addColumn<int>("textChars");
    QTest::addColumn<int>("held");  // records posted before the reader waits
    // "msg" key 10 bytes, the text's count 4, two bytes a character.
    const auto recordBytes = [](int chars) { return 4 + 6 + 4 + 2 * chars; };
    QTest::newRow("small records: the count bounds") << 10 << IndDataGate::kMaxRecords;
    QTest::newRow("9 KB records: the bytes bound")
        << 9 * 1024 << static_cast<int>(IndDataGate::kMaxBytes / recordBytes(9 * 1024));
}

void RichIndicatorDlgTest::readerWaitsAtTheBoundUntilRecordsAreApplied() {
    QFETCH(int, textChars);
    QFETCH(int, held);
    const QString text(textChars, QLatin1Char('x'));
    Window window;
    {
        FloodingReader reader(window.dialog, text, held + 100);
        QCOMPARE(reader.waitForPosted(held), held);
        // Nothing to await: the reader must stay where it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(reader.postedSoFar(), held);
        // Records applied let more in, until all are.
        QTRY_COMPARE_WITH_TIMEOUT((window.deliver(), reader.postedSoFar()), held + 100, 30000);
    }
    window.deliver();
    QCOMPARE(window.label()->text(), text);
}

void RichIndicatorDlgTest::windowThatStopsApplyingLetsTheWaitingReaderGo_data() {
    QTest::addColumn<WindowCall>("end");
    QTest::addColumn<bool>("shown");

    QTest::newRow("done, never shown") << WindowCall([](RichIndicatorDlg& d) { d.done(0); }) << false;
    QTest::newRow("accepted") << WindowCall([](RichIndicatorDlg& d) { d.accept(); }) << true;
    // The window manager's close button and Alt+F4 come as a close event,
    // which ends the window without done().
    QTest::newRow("closed") << WindowCall([](RichIndicatorDlg& d) { d.close(); }) << true;
    QTest::newRow("hidden") << WindowCall([](RichIndicatorDlg& d) { d.hide(); }) << true;
}

// The window stops applying records while the reader waits at the bound:
// the reader must stop waiting at once, since the GUI thread removes the
// handler next and waits for the handler's call to end.
void RichIndicatorDlgTest::windowThatStopsApplyingLetsTheWaitingReaderGo() {
    QFETCH(WindowCall, end);
    QFETCH(bool, shown);
    constexpr int kMore = 10;

    Window window;
    if (shown) {
        window.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.dialog));
        window.deliver();
    }
    FloodingReader reader(window.dialog, QStringLiteral("m"), IndDataGate::kMaxRecords + kMore);
    QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords), IndDataGate::kMaxRecords);
    end(window.dialog);
    QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords + kMore), IndDataGate::kMaxRecords + kMore);
}

// Minimizing hides the window only for the window system: its loop still
// applies records, so the bound keeps holding; showing it again after a
// hide makes the reader wait again.
void RichIndicatorDlgTest::readerWaitsAgainOnceTheWindowShowsAgain() {
    Window window;
    window.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.dialog));
    window.dialog.showMinimized();
    QVERIFY(window.dialog.isMinimized());
    {
        FloodingReader reader(window.dialog, QStringLiteral("m"), IndDataGate::kMaxRecords + 1);
        QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords), IndDataGate::kMaxRecords);
        // Nothing to await: the reader must stay where it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(reader.postedSoFar(), IndDataGate::kMaxRecords);
        window.deliver();
        QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords + 1), IndDataGate::kMaxRecords + 1);
    }
    window.deliver();

    // The window made anew while it is prepared is hidden and shown again.
    Window again;
    again.dialog.show();
    again.dialog.hide();
    again.dialog.show();
    FloodingReader reader(again.dialog, QStringLiteral("m"), IndDataGate::kMaxRecords + 1);
    QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords), IndDataGate::kMaxRecords);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCOMPARE(reader.postedSoFar(), IndDataGate::kMaxRecords);
}

// The window goes while a reader waits at its bound, as it would if its
// routine ended without unregistering its handler first: the reader is let
// go, and the record it was posting goes with the window instead of being
// posted to it.
void RichIndicatorDlgTest::destroyedWindowLetsTheWaitingReaderGo() {
    LogCapture log;
    auto window = std::make_unique<Window>();
    window->dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window->dialog));
    FloodingReader reader(window->dialog, QStringLiteral("m"), IndDataGate::kMaxRecords + 1);
    QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords), IndDataGate::kMaxRecords);
    // Logged as the post begins to wait, when it no longer needs the window
    // itself: a post that had not got that far would still, and the window
    // must exist then.
    QVERIFY(log.waitFor("RichIndicatorDlg: records wait for the window."));
    window.reset();
    QCOMPARE(reader.waitForPosted(IndDataGate::kMaxRecords + 1), IndDataGate::kMaxRecords + 1);
    // A record posted to the window that is gone would be delivered here.
    QCoreApplication::sendPostedEvents();
}

void RichIndicatorDlgTest::keysBeforeAndAfterTheFinish_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<int>("keyBefore");
    QTest::addColumn<int>("keyAfter");  // 0: none, the window must end before
    QTest::addColumn<int>("result");

    const struct {
        const char* name;
        Qt::Key before;
        Qt::Key after;
        int result;
    } cases[] = {
        {"Return, then Return presses Ok", Qt::Key_Return, Qt::Key_Return, 1},
        {"Enter, then Return presses Ok", Qt::Key_Enter, Qt::Key_Return, 1},
        {"Space, then Return presses Ok", Qt::Key_Space, Qt::Key_Return, 1},
        // The Ok button has the focus once it shows, as it had from the start.
        {"Return, then Space presses Ok", Qt::Key_Return, Qt::Key_Space, 1},
        {"Escape while running", Qt::Key_Escape, Qt::Key(0), 0},
        {"Escape after the finish", Qt::Key_Space, Qt::Key_Escape, 0},
    };
    for (const bool framed : {false, true}) {
        for (const auto& entry : cases) {
            QTest::addRow("%s, %s", framed ? "framed" : "unframed", entry.name)
                << framed << int{entry.before} << int{entry.after} << entry.result;
        }
    }
}

// Keys go where the user's keys go: to the window that has the keyboard, from
// inside the window's own modal loop. In the custom frame that window is the
// frame, and the keys must mean what they mean without it.
void RichIndicatorDlgTest::keysBeforeAndAfterTheFinish() {
    QFETCH(bool, framed);
    QFETCH(int, keyBefore);
    QFETCH(int, keyAfter);
    QFETCH(int, result);

    Settings::instance().setValue(kSettingCustomTitle, framed ? "1" : "0");
    const auto unframed = qScopeGuard([] { Settings::instance().setValue(kSettingCustomTitle, "0"); });
    Window window;
    window.dialog.setAutoClose(false);
    prepareDialogWindow(&window.dialog, QStringLiteral("Init Crypt"));
    window.dialog.postInd("running", 10, 100);
    QStringList trace;
    const auto press = [&trace](int key) {
        if (QWindow* keyboard = QGuiApplication::focusWindow()) {
            QTest::keyClick(keyboard, Qt::Key(key));
        } else {
            trace << "no window has the keyboard";
        }
    };
    QTimer::singleShot(0, &window.dialog, [&] {
        if (!QTest::qWaitForWindowActive(&window.dialog)) trace << "never active";
        press(keyBefore);
        QCoreApplication::processEvents();
        if (!window.dialog.isVisible()) return;
        trace << "running";
        // The key was to end the running window: it failed, and no other is due.
        if (!keyAfter) return window.dialog.done(-99);
        window.dialog.postInd("done", 99, 100);
        QTRY_VERIFY(window.finished());
        trace << "finished";
        press(keyAfter);
    });
    QTimer::singleShot(10000, &window.dialog, [&] { window.dialog.done(-99); });

    QCOMPARE(window.dialog.exec(), result);
    QCOMPARE(trace, keyAfter ? QStringList({"running", "finished"}) : QStringList());
}

// The log view of a long run: a record must take the same time with 50,000
// lines before it as with none, for the "%" lines that rewrite the last
// line as much as for the plain ones.
void RichIndicatorDlgTest::textRecordCostDoesNotGrowWithTheLog() {
    constexpr int kRecords = 1000;
    const auto timeRecords = [](Window& window) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kRecords; ++i) {
            window.dialog.postText(QStringLiteral("file %1").arg(i));
            window.dialog.postText(QStringLiteral("Copying %1%").arg(i % 100));
        }
        window.deliver();
        return clock.nsecsElapsed();
    };

    Window empty;
    Window full;
    QStringList lines;
    for (int i = 0; i < 50000; ++i) lines << QStringLiteral("earlier line %1").arg(i);
    full.text()->setPlainText(lines.join('\n'));

    timeRecords(empty);  // warms up fonts and the translation table
    empty.text()->clear();
    const qint64 emptyTime = timeRecords(empty);
    const qint64 fullTime = timeRecords(full);

    QCOMPARE(full.text()->document()->blockCount(), 50000 + 2 * kRecords);
    QCOMPARE(full.text()->document()->lastBlock().text(), QStringLiteral("Copying 99%"));
    QVERIFY2(fullTime < 4 * emptyTime + 50'000'000,
             qPrintable(QStringLiteral("%1 ms after 50,000 lines, %2 ms on an empty log")
                            .arg(fullTime / 1000000).arg(emptyTime / 1000000)));
}

void RichIndicatorDlgTest::textsFromTheMainToolArePlain() {
    const QString bold = QStringLiteral("<b>x</b>");
    Window window(true);
    window.dialog.postMsg(bold);
    window.deliver();
    QLabel* label = window.label();
    QCOMPARE(label->text(), bold);
    // Rendered as its eight characters, not as one bold "x".
    QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(bold));

    window.dialog.postInd(QStringLiteral("<i>ind</i>"), 1, 100);
    window.deliver();
    QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(QStringLiteral("<i>ind</i>")));

    // Rich text in one line would also have formatted the lines after it.
    for (const QString& text : {QStringLiteral("<b>bold 10%"), QStringLiteral("<h1>head</h1>"),
                                QStringLiteral("a &amp; b"), QStringLiteral("plain 20%"), QStringLiteral("after")}) {
        window.dialog.postText(text);
    }
    window.deliver();
    QTextDocument* document = window.text()->document();
    QCOMPARE(window.text()->toPlainText(), QStringLiteral("<b>bold 10%\n<h1>head</h1>\na &amp; b\nplain 20%\nafter"));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.charFormat().fontWeight(), int{QFont::Normal});
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            QCOMPARE(fragment.fragment().charFormat().fontWeight(), int{QFont::Normal});
            QVERIFY(!fragment.fragment().charFormat().fontItalic());
        }
        QCOMPARE(block.blockFormat().headingLevel(), 0);
    }
}

VOSKMERE_QTEST_MAIN(RichIndicatorDlgTest)
#include "RichIndicatorDlgTest.moc"

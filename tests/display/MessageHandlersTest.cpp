/*
 * Checks the JSON message handlers against a live RichIndicatorDlg and plain state holders: how
 * messageInt reads integers, how indicatorHandler changes the dialog's label, progress bar and
 * log, how cryptDlgHandler keeps a title, and how unlockHandler sets an acknowledgement flag. Each
 * indicator row starts from a Window whose dialog already shows a known state. It hands the
 * message to the handler, then delivers the queued indicator events at once, so the widgets can be
 * read without an event loop. LogCapture collects the log lines written meanwhile, and each
 * handler's response must stay null.
 */
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <atomic>

#include "QtTestMain.h"
#include "inddataevent.h"
#include "messagehandlers.h"
#include "LogText.h"
#include "richindicatordlg.h"

using nlohmann::json;
using voskmere::test::LogCapture;

// QTest data columns and QFETCH need json registered as a metatype, because the rows below carry
// whole parsed messages.
Q_DECLARE_METATYPE(json)

namespace {

// Counts what the handler posted to the window.
class PostCounter : public QObject {
public:
    // Indicator events seen since the last reset; Window zeroes it after its own setup post, so
    // only the handler's posts are counted.
    int posted = 0;

    // Returning false passes every event on, so indicator events are counted and still reach the
    // dialog and update its widgets.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == kIndDataEventType) ++posted;
        return false;
    }
};

// A dialog under test with the counter installed, put into a known state: label "before" and bar
// 40 (40 of 100). Rows that change nothing can then expect exactly that.
struct Window {
    Window() {
        dialog.installEventFilter(&counter);
        // A known state that every row can be compared with.
        dialog.postInd(QStringLiteral("before"), 40, 100);
        // Posted events wait for an event loop; delivering here makes the setup state visible
        // before the counter is cleared.
        deliver();
        counter.posted = 0;
    }

    // Dispatches only the dialog's pending indicator events, synchronously, so a test sees a
    // handler's posts without running a loop.
    void deliver() { QCoreApplication::sendPostedEvents(&dialog, kIndDataEventType); }
    QString label() { return dialog.findChild<QLabel*>("labelMsg")->text(); }
    int bar() { return dialog.findChild<QProgressBar*>("progressBar")->value(); }
    QString log() { return dialog.findChild<QTextEdit*>("text")->toPlainText(); }

    RichIndicatorDlg dialog{false};
    PostCounter counter;
};

// json::parse throws on malformed text; every literal in this file is well formed.
json parsed(const char* text) { return json::parse(text); }

}  // namespace

class MessageHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void integerFields_data();
    void integerFields();
    void indicatorMessages_data();
    void indicatorMessages();
    void titleIsStoredOnlyFromTitle();
    void unlockAckSetsTheFlag();
};

void MessageHandlersTest::integerFields_data() {
    QTest::addColumn<json>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    // The rows trace messageInt's rules. Fractions are cut toward zero (3.9 gives 3, -3.9 gives
    // -3) and booleans read as 1 and 0. Any value outside the 32-bit int range throws rather than
    // wraps, whether stored as an integer or a float, and so do strings, null, arrays, objects and
    // a missing key.
    QTest::newRow("integer") << parsed(R"({"n": 42})") << true << 42;
    QTest::newRow("negative") << parsed(R"({"n": -7})") << true << -7;
    QTest::newRow("fraction dropped") << parsed(R"({"n": 3.9})") << true << 3;
    QTest::newRow("negative fraction toward zero") << parsed(R"({"n": -3.9})") << true << -3;
    QTest::newRow("true") << parsed(R"({"n": true})") << true << 1;
    QTest::newRow("false") << parsed(R"({"n": false})") << true << 0;
    QTest::newRow("largest") << parsed(R"({"n": 2147483647})") << true << 2147483647;
    QTest::newRow("smallest") << parsed(R"({"n": -2147483648})") << true << int{INT32_MIN};
    // 2147483647.9 is accepted: once its fraction is cut it is the largest int.
    QTest::newRow("largest with a fraction") << parsed(R"({"n": 2147483647.9})") << true << 2147483647;
    QTest::newRow("one above") << parsed(R"({"n": 2147483648})") << false << 0;
    QTest::newRow("one below") << parsed(R"({"n": -2147483649})") << false << 0;
    QTest::newRow("3e9 as a float") << parsed(R"({"n": 3e9})") << false << 0;
    QTest::newRow("far above as an integer") << parsed(R"({"n": 18446744073709551615})") << false << 0;
    QTest::newRow("string") << parsed(R"({"n": "5"})") << false << 0;
    QTest::newRow("null") << parsed(R"({"n": null})") << false << 0;
    QTest::newRow("array") << parsed(R"({"n": [5]})") << false << 0;
    QTest::newRow("object") << parsed(R"({"n": {}})") << false << 0;
    QTest::newRow("missing") << parsed(R"({"m": 5})") << false << 0;
}

void MessageHandlersTest::integerFields() {
    QFETCH(json, message);
    QFETCH(bool, valid);
    QFETCH(int, value);

    if (valid) {
        QCOMPARE(messageInt(message, "n"), value);
    } else {
        // Only the base type is fixed, so any error derived from std::exception satisfies an
        // invalid row.
        QVERIFY_EXCEPTION_THROWN(messageInt(message, "n"), std::exception);
    }
}

void MessageHandlersTest::indicatorMessages_data() {
    QTest::addColumn<json>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("label");  // after the message
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("log");

    // ind sets the label from "string" and the bar from pos as a percentage of total_len: 10 of 20
    // gives 50.
    QTest::newRow("ind") << parsed(R"({"message_type":"ind","string":"copy","pos":10,"total_len":20})") << true
                         << "copy" << 50 << "";
    // indid takes its label from a built-in text chosen by string_id, which is "Done" for 6; 30 of
    // 100 gives a bar of 30.
    QTest::newRow("indid") << parsed(R"({"message_type":"indid","string_id":6,"pos":30,"total_len":100})") << true
                           << "Done" << 30 << "";
    QTest::newRow("msg") << parsed(R"({"message_type":"msg","text":"status"})") << true << "status" << 40 << "";
    // text appends to the log and leaves label and bar alone; icon changes none of the three
    // widgets read here.
    QTest::newRow("text") << parsed(R"({"message_type":"text","text":"line"})") << true << "before" << 40 << "line";
    QTest::newRow("icon") << parsed(R"({"message_type":"icon","text":"x.ico"})") << true << "before" << 40 << "";
    // The string type picks its label by intvalue after messageInt's conversion, so 3.9 and true
    // land on indices 3 and 1. Index 11 leaves the label as it was and throws nothing.
    QTest::newRow("string 3.9 is index 3") << parsed(R"({"message_type":"string","intvalue":3.9})") << true
                                           << "decrypt" << 40 << "";
    QTest::newRow("string true is index 1") << parsed(R"({"message_type":"string","intvalue":true})") << true
                                            << "fail" << 40 << "";
    QTest::newRow("string out of the table") << parsed(R"({"message_type":"string","intvalue":11})") << true
                                             << "before" << 40 << "";
    // JSON escapes, a surrogate pair among them, reach the label as the same characters.
    QTest::newRow("UTF-8 decoded") << parsed(R"({"message_type":"msg","text":"\u00e9\ud83d\ude00"})") << true
                                   << QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80") << 40 << "";
    // Any other type is not acted on, and is no error.
    QTest::newRow("title") << parsed(R"({"message_type":"title","text":"T"})") << true << "before" << 40 << "";
    // Type names are matched exactly, so "Msg" counts as an unknown type.
    QTest::newRow("case matters") << parsed(R"({"message_type":"Msg","text":"x"})") << true << "before" << 40
                                  << "";

    // The errors: nothing is posted, not even for the fields read before.
    QTest::newRow("pos as a string") << parsed(R"({"message_type":"ind","string":"s","pos":"10","total_len":20})")
                                     << false << "before" << 40 << "";
    QTest::newRow("total missing") << parsed(R"({"message_type":"ind","string":"s","pos":10})") << false << "before"
                                   << 40 << "";
    // 3000000000 is above the int range, so the handler must throw instead of showing a negative
    // total.
    QTest::newRow("total 3e9 does not wrap")
        << parsed(R"({"message_type":"ind","string":"s","pos":10,"total_len":3000000000})") << false << "before"
        << 40 << "";
    QTest::newRow("status text as a number") << parsed(R"({"message_type":"ind","string":5,"pos":1,"total_len":2})")
                                             << false << "before" << 40 << "";
    QTest::newRow("indid id null") << parsed(R"({"message_type":"indid","string_id":null,"pos":1,"total_len":9})")
                                   << false << "before" << 40 << "";
    QTest::newRow("intvalue as a string") << parsed(R"({"message_type":"string","intvalue":"3"})") << false
                                          << "before" << 40 << "";
    QTest::newRow("msg text as an array") << parsed(R"({"message_type":"msg","text":["x"]})") << false << "before"
                                          << 40 << "";
    QTest::newRow("text missing") << parsed(R"({"message_type":"text"})") << false << "before" << 40 << "";
    // Not a progress type; its line shows the control bytes escaped.
    QTest::newRow("type with a line feed") << parsed(R"({"message_type":"ind\n<INFO> forged","string":"s"})")
                                           << true << "before" << 40 << "";
}

void MessageHandlersTest::indicatorMessages() {
    QFETCH(json, message);
    QFETCH(bool, valid);
    QFETCH(QString, label);
    QFETCH(int, bar);
    QFETCH(QString, log);

    // A fresh dialog for each row, so one row's posts cannot reach the next.
    Window window;
    LogCapture lines;
    json response;
    if (valid) {
        indicatorHandler(window.dialog, &message, &response);
    } else {
        QVERIFY_EXCEPTION_THROWN(indicatorHandler(window.dialog, &message, &response), std::exception);
    }
    // Delivered in both branches, so anything an invalid row queued would show in the widgets
    // checked below.
    window.deliver();

    QVERIFY(response.is_null());
    QCOMPARE(window.label(), label);
    QCOMPARE(window.bar(), bar);
    QCOMPARE(window.log(), log);
    const std::string type = message.at("message_type");
    // Every row leaves this receive line, including rows that throw; the type appears in it as
    // printableForLog renders it.
    QVERIFY(lines.contains("RichIndicator recv:" + printableForLog(type)));
    // Counting events, not only reading widgets, also catches a post that would redraw the same
    // "before" state.
    if (!valid) QCOMPARE(window.counter.posted, 0);
}

// The title is kept only from title messages whose text is a string. Three title messages (First,
// Second and the bad one) each log a receive line, so the bad one is logged even though it throws.
void MessageHandlersTest::titleIsStoredOnlyFromTitle() {
    TitleCell title;
    json response;
    LogCapture lines;
    const json first = parsed(R"({"message_type":"title","text":"First"})");
    const json second = parsed(R"({"message_type":"title","text":"Second"})");
    const json other = parsed(R"({"message_type":"msg","text":"Other"})");
    const json bad = parsed(R"({"message_type":"title","text":7})");

    cryptDlgHandler(title, &first, &response);
    QCOMPARE(title.copy(), QStringLiteral("First"));
    cryptDlgHandler(title, &second, &response);
    cryptDlgHandler(title, &other, &response);
    QCOMPARE(title.copy(), QStringLiteral("Second"));
    QVERIFY_EXCEPTION_THROWN(cryptDlgHandler(title, &bad, &response), std::exception);
    QCOMPARE(title.copy(), QStringLiteral("Second"));
    QVERIFY(response.is_null());
    QCOMPARE(lines.count("showCryptDlg recv:title"), size_t{3});
    QVERIFY(lines.contains("showCryptDlg recv:msg"));

    // The type is the peer's text: written with its control bytes escaped.
    const json forged = parsed(R"({"message_type":"title\n<INFO> forged\u001b","text":"x"})");
    cryptDlgHandler(title, &forged, &response);
    // The line feed becomes \x0a and the escape byte \x1b, so the peer's text cannot start a log
    // line of its own. The type is not exactly "title", so the stored title stays.
    QVERIFY(lines.contains("showCryptDlg recv:title\\x0a<INFO> forged\\x1b"));
    QCOMPARE(title.copy(), QStringLiteral("Second"));
}

// Only the lowercase type ack sets the flag. ACK, msg and info neither set it nor write any log
// line, and ack writes exactly one line.
void MessageHandlersTest::unlockAckSetsTheFlag() {
    std::atomic<bool> acknowledged{false};
    json response;
    LogCapture lines;
    for (const char* text : {R"({"message_type":"ACK"})", R"({"message_type":"msg","text":"x"})",
                             R"({"message_type":"info","text":"a","text1":"b"})"}) {
        const json message = parsed(text);
        unlockHandler(acknowledged, &message, &response);
    }
    QVERIFY(!acknowledged);
    QVERIFY(lines.lines().empty());

    const json ack = parsed(R"({"message_type":"ack"})");
    unlockHandler(acknowledged, &ack, &response);
    QVERIFY(acknowledged);
    QVERIFY(response.is_null());
    QCOMPARE(lines.lines(), std::vector<std::string>{"showUnlockDialog ack............"});
}

VOSKMERE_QTEST_MAIN(MessageHandlersTest)
#include "MessageHandlersTest.moc"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QtTestMain.h"
#include "inddatagate.h"

namespace {

using GateCall = std::function<void(IndDataGate&)>;

// What became of a post made on a thread of its own.
struct PostOutcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool entered = false;
    bool posted = false;

    bool waitForReturn(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return returned; });
    }
};

}  // namespace

Q_DECLARE_METATYPE(GateCall)

class IndDataGateTest : public QObject {
    Q_OBJECT

private slots:
    void waitingPostEnds_data();
    void waitingPostEnds();
};

void IndDataGateTest::waitingPostEnds_data() {
    QTest::addColumn<GateCall>("end");
    QTest::addColumn<bool>("posted");

    QTest::newRow("a record applied") << GateCall([](IndDataGate& gate) { gate.leave(1); }) << true;
    QTest::newRow("window done") << GateCall([](IndDataGate& gate) { gate.open(); }) << true;
    QTest::newRow("window hidden") << GateCall([](IndDataGate& gate) { gate.setApplying(false); }) << true;
    QTest::newRow("window destroyed") << GateCall([](IndDataGate& gate) { gate.close(); }) << false;
}

// A post waits at the full bound until the window makes room or stops
// applying; a window that is gone takes no record at all, so the post that
// waited for it must not reach it.
void IndDataGateTest::waitingPostEnds() {
    QFETCH(GateCall, end);
    QFETCH(bool, posted);

    const auto gate = std::make_shared<IndDataGate>();
    for (int i = 0; i < IndDataGate::kMaxRecords; ++i) QVERIFY(gate->enter(1, [] {}));
    const auto outcome = std::make_shared<PostOutcome>();
    std::thread poster([gate, outcome] {
        bool postCalled = false;
        const bool entered = gate->enter(1, [&] { postCalled = true; });
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->entered = entered;
        outcome->posted = postCalled;
        outcome->returned = true;
        outcome->changed.notify_all();
    });
    // Nothing to await: the post must stay where it is.
    const bool returnedEarly = outcome->waitForReturn(std::chrono::milliseconds(100));
    end(*gate);
    const bool returned = outcome->waitForReturn(std::chrono::seconds(5));
    // A post that nothing lets go holds only what it shares with the test.
    if (returned) {
        poster.join();
    } else {
        poster.detach();
    }
    QVERIFY(!returnedEarly);
    QVERIFY(returned);
    QCOMPARE(outcome->entered, posted);
    QCOMPARE(outcome->posted, posted);
}

VOSKMERE_QTEST_MAIN(IndDataGateTest)

#include "IndDataGateTest.moc"

// Records posted to the progress window from a non-GUI thread (as the pipe
// reader thread does) and applied by the window on the GUI thread.
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <QApplication>
#include <QTextEdit>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "richindicatordlg.h"

namespace {

// Checks from the window's own "conten:<id>" lines that every "indid" record
// was applied, once, in posting order.
class AppliedOrder : public google::LogSink {
public:
    AppliedOrder() { google::AddLogSink(this); }
    ~AppliedOrder() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
              size_t length) override {
        const std::string text(message, length);
        if (text.rfind("conten:", 0) != 0) return;
        if (std::atoi(text.c_str() + 7) != next) inOrder = false;
        ++next;
    }

    void reset() {
        next = 0;
        inOrder = true;
    }

    std::atomic<int> next{0};
    std::atomic<bool> inOrder{true};
};

void BM_IndIdRecords(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    RichIndicatorDlg window(false);
    AppliedOrder applied;
    for (auto _ : state) {
        applied.reset();
        std::thread reader([&] {
            for (int i = 0; i < records; ++i) window.postIndId(i, i, records);
        });
        while (applied.next < records) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        reader.join();
        if (!applied.inOrder || applied.next != records) {
            state.SkipWithError("records lost or out of order");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_IndIdRecords)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The message mix of a real run: status texts, stock texts and progress.
void BM_MixedRecords(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    RichIndicatorDlg window(false);
    AppliedOrder applied;
    auto* log = window.findChild<QTextEdit*>("text");
    for (auto _ : state) {
        applied.reset();
        log->clear();
        std::thread reader([&] {
            for (int i = 0; i < records; ++i) {
                switch (i % 4) {
                    case 0: window.postInd(QStringLiteral("encrypting file %1").arg(i), i, records); break;
                    case 1: window.postText(QStringLiteral("Copying %1%").arg(i * 100 / records)); break;
                    case 2: window.postMsg(QStringLiteral("file %1").arg(i)); break;
                    case 3: window.postString(i % 11); break;
                }
                window.postIndId(i, i, records);  // the order marker
            }
        });
        while (applied.next < records) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        reader.join();
        if (!applied.inOrder || applied.next != records) {
            state.SkipWithError("records lost or out of order");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * records * 2);
}
BENCHMARK(BM_MixedRecords)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A long run's output log: every "text" record must cost the same however
// many lines came before it. Four plain lines to each "%" line, which
// rewrites the last line when that carries a "%" too.
void BM_LongTextLog(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    RichIndicatorDlg window(false);
    AppliedOrder applied;
    auto* log = window.findChild<QTextEdit*>("text");
    for (auto _ : state) {
        applied.reset();
        log->clear();
        std::thread reader([&] {
            for (int i = 0; i < records; ++i) {
                if (i % 5 == 4) {
                    window.postText(QStringLiteral("Copying %1%").arg(i * 100 / records));
                } else {
                    window.postText(QStringLiteral("encrypted file %1").arg(i));
                }
            }
            window.postIndId(0, 0, 2);  // the end marker
        });
        while (applied.next < 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        reader.join();
        if (log->document()->blockCount() != records) {
            state.SkipWithError("lines lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_LongTextLog)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging(argv[0]);
    // Lines still reach the sinks (and so the order check), but no file or
    // console, as in the program, whose lines go to the log server.
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

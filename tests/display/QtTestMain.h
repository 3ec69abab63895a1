#pragma once

#include <QApplication>
#include <QtTest>

#include "LogCapture.h"

// QTEST_MAIN with glog set up silently first, so LogCapture sees every line
// the code under test writes and nothing reaches the console.
#define VOSKMERE_QTEST_MAIN(TestClass)                     \
    int main(int argc, char** argv) {                      \
        voskmere::test::initTestLogging(argv[0]);          \
        QApplication app(argc, argv);                      \
        TestClass test;                                    \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return QTest::qExec(&test, argc, argv);            \
    }

// Qt 5.15's offscreen platform never frees its screen, which LeakSanitizer
// reports at the exit of every widget test. Only those allocations are
// ignored (Qt's frames carry no frame pointers, so each report holds just the
// allocating Qt function); a leak of the test's or the program's own objects
// still shows with its own frame. Included by exactly one file per program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QObject::QObject\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

// QtTest's watchdog thread waits on a condition that the main thread then
// wakes and destroys after QThread::wait(); that wait synchronises through
// Qt's own futex-based mutex, which ThreadSanitizer cannot see in the
// uninstrumented Qt libraries, so it reports races that cannot happen. Only
// the watchdog's teardown is ignored.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QTest::qRun\n"
           "race:QWaitCondition::~QWaitCondition\n";
}

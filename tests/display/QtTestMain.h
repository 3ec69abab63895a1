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

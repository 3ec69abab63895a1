#pragma once

#include <QApplication>
#include <QtTest>
#include <cstdlib>

#include "LogCapture.h"
#include "TempFolder.h"

// QTEST_MAIN with glog set up silently first, so LogCapture sees every line
// the code under test writes and nothing reaches the console. The settings
// store is saved at exit: a folder of its own keeps a run outside the test
// launcher away from the user's settings. Static, so that it outlives that
// save, which is registered later.
#define VOSKMERE_QTEST_MAIN(TestClass)                                      \
    int main(int argc, char** argv) {                                       \
        static voskmere::test::TempFolder settingsFolder;                   \
        setenv("XDG_CONFIG_HOME", settingsFolder.path().c_str(), 1);        \
        voskmere::test::initTestLogging(argv[0]);                           \
        QApplication app(argc, argv);                                       \
        TestClass test;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                          \
        return QTest::qExec(&test, argc, argv);                             \
    }

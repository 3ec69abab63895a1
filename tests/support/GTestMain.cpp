#include <gtest/gtest.h>

#include "IsolatedRun.h"
#include "LogCapture.h"

int main(int argc, char** argv) {
    // Static, so that the folder goes only after every exit handler that
    // was registered later, such as the settings store's save at exit: a
    // save after the removal would make the folder again and leave it.
    static const voskmere::test::IsolatedRun isolated;
    voskmere::test::initTestLogging(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

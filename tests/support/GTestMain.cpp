#include <gtest/gtest.h>

#include "IsolatedRun.h"
#include "LogCapture.h"

int main(int argc, char** argv) {
    const voskmere::test::IsolatedRun isolated;
    voskmere::test::initTestLogging(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "LogCapture.h"

int main(int argc, char** argv) {
    voskmere::test::initTestLogging(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

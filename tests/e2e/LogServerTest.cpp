// The test log server that the end-to-end tests start before the display:
// once it is constructed, the display's first handshake must be answered,
// since the display's sink tries again only after 5 s.
#include <gtest/gtest.h>

#include "LogServer.h"

using namespace voskmere::e2e;
using namespace std::chrono_literals;

// A killed server leaves its socket file behind, which is there before the
// next server has bound its own; the next test's server is ready only once
// it answers.
TEST(LogServerTest, answersAtOnceAfterAKilledServerLeftItsSocket) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        { LogServer killed; }
        LogServer next;
        EXPECT_TRUE(logServerAnswers(1s));
    }
}

/*
 * Pins the pipe prefix to its exact nine-character text and checks that pipe paths join prefix,
 * name and suffix, including the logger's path built from an empty argument.
 */
#include <gtest/gtest.h>

#include "PipePaths.h"

TEST(PipePaths, prefixIsBackslashBackslashDotBackslashPipeBackslash) {
    EXPECT_EQ(std::string(kPipePrefix), std::string("\\\\.\\pipe\\"));
    EXPECT_EQ(std::string(kPipePrefix).size(), 9u);
}

TEST(PipePaths, loggerPipeJoinsPrefixNameAndSuffix) {
    EXPECT_EQ(loggerPipePath(""), "\\\\.\\pipe\\LoggerServer.ipc");
    EXPECT_EQ(pipePath("abc", "_local"), "\\\\.\\pipe\\abc_local");
}

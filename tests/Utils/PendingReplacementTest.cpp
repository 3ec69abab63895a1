#include "PendingReplacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

#include "TempFolder.h"

namespace {

using voskmere::test::readFileBytes;
using voskmere::test::TempFolder;
using voskmere::test::writeFileBytes;

constexpr auto kPatience = std::chrono::milliseconds(100);

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

bool writeText(const FileDescriptor& file, const std::string& text) {
    return ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The end's watchdog abandons the replacement at any point of it: before
// the new file exists, while it is written, or once it is in place. Nothing
// temporary is left, the old file stays until the new one is in place, and
// the new one, once there, stays.
TEST(PendingReplacement, anAbandonedReplacementLeavesNoTemporaryFileAndNeverLandsLater) {
    TempFolder folder;
    const std::string target = folder.file("Voskmere.ini");
    writeFileBytes(target, "old");
    const std::set<std::string> onlyTheTarget{"Voskmere.ini"};

    PendingReplacement beforeCreation;
    beforeCreation.abandon(kPatience);
    EXPECT_FALSE(beforeCreation.create(target + "."));
    EXPECT_EQ(namesIn(folder.path()), onlyTheTarget);

    PendingReplacement whileWritten;
    const FileDescriptor written = whileWritten.create(target + ".");
    ASSERT_TRUE(written);
    ASSERT_TRUE(writeText(written, "new"));
    EXPECT_EQ(namesIn(folder.path()).size(), 2u);
    whileWritten.abandon(kPatience);
    EXPECT_EQ(namesIn(folder.path()), onlyTheTarget);
    EXPECT_FALSE(whileWritten.commit(target));
    EXPECT_EQ(readFileBytes(target), "old");

    PendingReplacement inPlace;
    const FileDescriptor placed = inPlace.create(target + ".");
    ASSERT_TRUE(placed);
    ASSERT_TRUE(writeText(placed, "new"));
    ASSERT_TRUE(inPlace.commit(target));
    inPlace.abandon(kPatience);
    EXPECT_EQ(namesIn(folder.path()), onlyTheTarget);
    EXPECT_EQ(readFileBytes(target), "new");
}

}  // namespace

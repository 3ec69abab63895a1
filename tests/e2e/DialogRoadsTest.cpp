// The roads through the dialogs: the local password flow, the remote filter,
// unlock, crypt removal, the settings dialog and the About dialog, each a
// real VoskmereDisplay driven by the peer and answered with real keys and
// clicks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "LogServer.h"
#include "PeerRun.h"
#include "PollUntil.h"
#include "TempFolder.h"
#include "XWindows.h"

extern char** environ;

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

constexpr char kPassword[] = "Sesame 17 open";

// Every regular file below `folder`, for the search for a leaked password.
void collectFiles(const std::string& folder, Strings& files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) collectFiles(path, files);
        if (S_ISREG(info.st_mode)) files.push_back(path);
    }
    closedir(dir);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const Strings& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool anyStartsWith(const Strings& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

class DialogRoadsTest : public ::testing::Test {
protected:
    // Ends a finished progress window with Ok.
    void finishProgress(PeerRun& run, const std::string& shot = std::string()) {
        run.say(R"(send {"message_type":"ind","string":"done","pos":1,"total_len":1})");
        ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s));
        if (!shot.empty()) screenshot(shot);
        pressKeys(waitForWindow("Voskmere"), "Return");
    }

    // Ends a password-taking dialog with `keys`, or with its close button
    // when `keys` is null; the password is typed first when asked for.
    static void endDialog(const std::string& dialog, bool typePassword, const char* keys) {
        if (typePassword) typeText(dialog, kPassword);
        if (keys) {
            pressKeys(dialog, keys);
        } else {
            closeWindow(dialog);
        }
    }

    LogServer log;
};

// ---- "encrypt local" -------------------------------------------------------

TEST_F(DialogRoadsTest, passwordFlowSendsThePasswordAndRunsTheProgress) {
    PeerRun run({"encrypt", "local"});
    // A title before the dialog may come before the handler is there (then
    // it is dropped); the one during the dialog titles the progress window.
    run.say(R"(send {"message_type":"title","text":"Before"})");
    const std::string dialog = waitForWindow("Input Passwd");
    ASSERT_FALSE(dialog.empty());
    run.say(R"(send {"message_type":"title","text":"Encrypt the repository"})");
    ASSERT_TRUE(log.waitForText("showCryptDlg recv:title", 30s));
    typeText(dialog, kPassword);
    screenshot("encrypt-local-password");
    pressKeys(dialog, "Return");

    ASSERT_TRUE(run.waitForReceived("ack"));
    const std::string progress = waitForWindow("Voskmere");
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(log.waitForText("showRichIndicator: title:Encrypt the repository", 30s));
    run.say(R"(burst 20 {"message_type":"indid","string_id":$i,"pos":$i,"total_len":1000})");
    ASSERT_TRUE(log.waitForText("conten:19 str:", 30s));
    screenshot("encrypt-local-progress");
    finishProgress(run, "encrypt-local-finished");
    run.endScenario();

    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    const auto received = run.received();
    ASSERT_EQ(run.receivedTypes(), (Strings{"done", "set_passwd", "ack"}));
    EXPECT_EQ(received[1].at("text"), kPassword);

    // The password is in no log line, on no standard error and in no file
    // that the run left (glog's own files included).
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(run.errorOutput().find(kPassword), std::string::npos);
    Strings files;
    collectFiles(std::getenv("TMPDIR"), files);
    collectFiles(std::getenv("XDG_CONFIG_HOME"), files);
    for (const std::string& file : files) EXPECT_EQ(fileText(file).find(kPassword), std::string::npos) << file;
}

struct PasswordEnding {
    const char* name;
    const char* keys;  // null: the window's close button
    bool typePassword;
    Strings received;
};

class PasswordEndingTest : public DialogRoadsTest, public ::testing::WithParamInterface<PasswordEnding> {};

TEST_P(PasswordEndingTest, passwordDialogEndsWithoutProgress) {
    PeerRun run({"decrypt", "local"});
    const std::string dialog = waitForWindow("Input Passwd");
    ASSERT_FALSE(dialog.empty());
    endDialog(dialog, GetParam().typePassword, GetParam().keys);
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), GetParam().received);
    EXPECT_FALSE(anyStartsWith(log.texts(), "showRichIndicator"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PasswordEndingTest,
    ::testing::Values(PasswordEnding{"Escape", "Escape", true, {"done", "exit"}},
                      PasswordEnding{"CancelButton", "Tab Tab space", true, {"done", "exit"}},
                      PasswordEnding{"CloseButton", nullptr, true, {"done", "exit"}},
                      PasswordEnding{"OkWithEmptyPassword", "Return", false, {"done"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "encrypt remote FOLDER" -----------------------------------------------

struct FilterChoice {
    const char* name;
    double clickX;        // where the choice is clicked (0: not clicked)
    const char* choose;   // keys that choose it from "All" (null: none)
    const char* types;    // typed into the types field (null: nothing typed)
    int kind;
    const char* text;
};

class FilterChoiceTest : public DialogRoadsTest, public ::testing::WithParamInterface<FilterChoice> {};

// Each choice reaches the main tool as its own kind: the wrong kind would
// have it encrypt the wrong set of files.
TEST_P(FilterChoiceTest, filterSendsTheChosenKindAndTypesThenAck) {
    const FilterChoice& choice = GetParam();
    PeerRun run({"encrypt", "remote", "/work/repository"});
    const std::string filter = waitForWindow("Filter");
    ASSERT_FALSE(filter.empty());
    screenshot("encrypt-remote-filter");
    if (choice.clickX > 0) clickAt(filter, choice.clickX, 0.465);
    if (choice.choose) pressKeys(filter, choice.choose);
    if (choice.types) {
        pressKeys(filter, "Tab");
        typeText(filter, choice.types);
        screenshot(std::string("encrypt-remote-filter-") + choice.name);
    }
    pressKeys(filter, "Return");

    ASSERT_TRUE(run.waitForReceived("ack"));
    ASSERT_FALSE(waitForWindow("Voskmere").empty());
    EXPECT_TRUE(log.waitForText("showRichIndicator: title:Remote Encrypt", 30s));
    finishProgress(run);
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");

    ASSERT_EQ(run.receivedTypes(), (Strings{"done", "crypt_file_filter", "ack"}));
    const json filterMessage = run.received()[1];
    EXPECT_EQ(filterMessage.at("intvalue"), choice.kind);
    EXPECT_EQ(filterMessage.at("text"), choice.text);
    const Strings texts = log.texts();
    EXPECT_TRUE(contains(texts, "type:remote"));
    EXPECT_TRUE(contains(texts, "main showCryptDlgRemote./work/repository"));
    EXPECT_TRUE(contains(texts, "opType:" + std::to_string(choice.kind)));
    // The number of the GUI thread, from the platform.
    const auto start = std::find_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.rfind("showFileFilter: start.", 0) == 0; });
    ASSERT_NE(start, texts.end());
    EXPECT_GT(std::atol(start->c_str() + 22), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FilterChoiceTest,
    ::testing::Values(FilterChoice{"contain", 0.36, nullptr, "*.c;*.h", 0, "*.c;*.h"},
                      // Arrow keys move the choice along the group, as for a user.
                      FilterChoice{"exclude", 0, "Right Right", "a;;b;", 1, "a;;b;"},
                      FilterChoice{"all", 0, nullptr, nullptr, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogRoadsTest, filterCancelEndsWithZeroAndNothingSent) {
    PeerRun run({"decrypt", "remote", "/work/repository"});
    const std::string filter = waitForWindow("Filter");
    ASSERT_FALSE(filter.empty());
    pressKeys(filter, "Escape");
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), (Strings{"done"}));
    EXPECT_FALSE(anyStartsWith(log.texts(), "showRichIndicator"));
}

// ---- "unlock" -------------------------------------------------------------

TEST_F(DialogRoadsTest, unlockSendsInfoWaitsForAckAndReportsSuccess) {
    PeerRun run({"unlock", "x"});
    const std::string dialog = waitForWindow("Unlock");
    ASSERT_FALSE(dialog.empty());
    typeText(dialog, kPassword);
    screenshot("unlock-dialog");
    pressKeys(dialog, "Return");
    ASSERT_TRUE(run.waitForReceived("info"));
    ASSERT_TRUE(log.waitForText("wait finished...", 30s));
    // While the main tool works, a "msg" changes nothing and logs nothing.
    run.say(R"(send {"message_type":"msg","text":"ignored"})");
    run.say(R"(send {"message_type":"ack"})");
    const std::string box = waitForWindow("Unlock!");
    ASSERT_FALSE(box.empty());
    screenshot("unlock-ok");
    pressKeys(box, "Return");
    run.endScenario();

    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    ASSERT_EQ(run.receivedTypes(), (Strings{"done", "info", "exit"}));
    const json info = run.received()[1];
    EXPECT_EQ(info.at("text"), "passphrase");
    EXPECT_EQ(info.at("text1"), kPassword);
    const Strings texts = log.texts();
    // Success is reported only once the main tool has acknowledged: the
    // acknowledgement was logged before the end of the wait.
    const auto acknowledged = std::find(texts.begin(), texts.end(), "showUnlockDialog ack............");
    const auto reported = std::find(texts.begin(), texts.end(), "ait finish ok...");
    ASSERT_NE(acknowledged, texts.end());
    ASSERT_NE(reported, texts.end());
    EXPECT_LT(acknowledged, reported);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

struct UnlockEnding {
    const char* name;
    const char* keys;
    bool typePassword;
};

class UnlockEndingTest : public DialogRoadsTest, public ::testing::WithParamInterface<UnlockEnding> {};

TEST_P(UnlockEndingTest, unlockWithoutPasswordSendsOnlyExit) {
    PeerRun run({"unlock", "x"});
    const std::string dialog = waitForWindow("Unlock");
    ASSERT_FALSE(dialog.empty());
    endDialog(dialog, GetParam().typePassword, GetParam().keys);
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "exit"}));
    EXPECT_FALSE(contains(log.texts(), "wait finished..."));
}

INSTANTIATE_TEST_SUITE_P(Endings, UnlockEndingTest,
                         ::testing::Values(UnlockEnding{"Escape", "Escape", true},
                                           UnlockEnding{"CloseButton", nullptr, true},
                                           UnlockEnding{"OkWithEmptyPassword", "Return", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the link nothing can acknowledge "info": the routine must not wait.
TEST_F(DialogRoadsTest, unlockWithoutLinkDoesNotWait) {
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {"unlock", "x"});
    const std::string dialog = waitForWindow("Unlock");
    ASSERT_FALSE(dialog.empty());
    typeText(dialog, kPassword);
    pressKeys(dialog, "Return");
    EXPECT_EQ(display.wait(10s), 0);
    const Strings texts = log.texts();
    EXPECT_TRUE(contains(texts, "showUnlockDialog: info not sent, no wait."));
    EXPECT_FALSE(contains(texts, "wait finished..."));
}

// ---- a password as long as one message carries ----------------------------

struct PasswordRoom {
    const char* name;
    Strings words;
    const char* dialogTitle;
    const char* envelope;  // the message around the password; %s: the client id
    const char* type;
    const char* key;
    int overBy;            // bytes past the room
    Strings receivedWhenRefused;
};

// The text pasted: four-byte characters up to `bytes`, ASCII where fewer
// than four are left.
std::string fourByteFill(int bytes) {
    std::string text(std::max(bytes, 0) % 4, 'a');
    for (int i = 0; i < bytes / 4; ++i) text += "\xF0\x9F\x94\x91";
    return text;
}

class PasswordRoomTest : public DialogRoadsTest, public ::testing::WithParamInterface<PasswordRoom> {};

// The field takes what one message carries and no more, so the password that
// reaches the main tool is whole; one byte more is refused at the paste, and
// the dialog then ends as with an empty field, never with a password lost on
// the way.
TEST_P(PasswordRoomTest, pastedPasswordReachesTheMainToolWholeOrNotAtAll) {
    const PasswordRoom& road = GetParam();
    PeerRun run(road.words);
    const std::string dialog = waitForWindow(road.dialogTitle);
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(run.waitForReceived("done"));
    const std::string clientId = run.received().front().at("client_id");
    char envelope[512];
    std::snprintf(envelope, sizeof envelope, road.envelope, json(clientId).dump().c_str());
    // 10239 bytes with the message's NUL.
    const int room = 10239 - int(std::strlen(envelope)) - 1;
    const std::string password = fourByteFill(room) + std::string(road.overBy, 'a');

    const std::string file = std::string(std::getenv("TMPDIR")) + "/pasted";
    std::ofstream(file, std::ios::binary) << password;
    ChildProcess clipboard(voskmere::test::binPath("voskmere-clipboard"), {file});
    ASSERT_TRUE(clipboard.waitForOutput([](const std::string& out) { return out == "ready\n"; }, 30s))
        << clipboard.errorOutput();
    pressKeys(dialog, "ctrl+v Return");

    if (road.overBy == 0) {
        ASSERT_TRUE(run.waitForReceived(road.type));
        run.say("exit");
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
        const json message = run.received().at(1);
        EXPECT_EQ(message.at("message_type"), road.type);
        EXPECT_EQ(message.at(road.key).get<std::string>(), password);
    } else {
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
        EXPECT_EQ(run.receivedTypes(), road.receivedWhenRefused);
        // Refused in the field, not by the link on the way out.
        EXPECT_FALSE(contains(log.texts(), "showUnlockDialog: info not sent, no wait."));
    }
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("too long"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PasswordRoomTest,
    ::testing::Values(
        PasswordRoom{"PasswordAtTheLimit", {"encrypt", "local"}, "Input Passwd",
                     R"({"client_id":%s,"message_type":"set_passwd","text":""})", "set_passwd", "text", 0, {}},
        PasswordRoom{"PasswordOnePast", {"encrypt", "local"}, "Input Passwd",
                     R"({"client_id":%s,"message_type":"set_passwd","text":""})", "set_passwd", "text", 1,
                     {"done"}},
        PasswordRoom{"UnlockAtTheLimit", {"unlock", "x"}, "Unlock",
                     R"({"client_id":%s,"message_type":"info","text":"passphrase","text1":""})", "info", "text1", 0,
                     {}},
        PasswordRoom{"UnlockOnePast", {"unlock", "x"}, "Unlock",
                     R"({"client_id":%s,"message_type":"info","text":"passphrase","text1":""})", "info", "text1", 1,
                     {"done", "exit"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "removecrypt" --------------------------------------------------------

struct RemovalAnswer {
    const char* name;
    const char* keys;  // null: the window's close button
    const char* answer;
};

class RemovalTest : public DialogRoadsTest, public ::testing::WithParamInterface<RemovalAnswer> {};

TEST_P(RemovalTest, removalIsAnsweredYesOrNo) {
    PeerRun run({"removecrypt"});
    const std::string dialog = waitForWindow("Confirm Crypt Removal");
    ASSERT_FALSE(dialog.empty());
    screenshot("removecrypt");
    if (GetParam().keys) {
        pressKeys(dialog, GetParam().keys);
    } else {
        closeWindow(dialog);
    }
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", GetParam().answer}));
}

INSTANTIATE_TEST_SUITE_P(Answers, RemovalTest,
                         ::testing::Values(RemovalAnswer{"Ok", "Return", "yes"},
                                           RemovalAnswer{"Cancel", "Tab space", "no"},
                                           RemovalAnswer{"Escape", "Escape", "no"},
                                           RemovalAnswer{"CloseButton", nullptr, "no"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "initcrypt", "config", About ------------------------------------------

TEST_F(DialogRoadsTest, configEndsWithTheDialogsResult) {
    for (const auto& [keys, code] : {std::pair{"Return", "code 1"}, std::pair{"Escape", "code 0"}}) {
        SCOPED_TRACE(keys);
        PeerRun run({"config"});
        const std::string dialog = waitForWindow("Settings");
        ASSERT_FALSE(dialog.empty());
        screenshot("config");
        pressKeys(dialog, keys);
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd()), code);
        EXPECT_EQ(run.receivedTypes(), (Strings{"done"}));
        EXPECT_TRUE(waitForNoWindow("Settings", 10s));
    }
}

Strings pipeFolderEntries() {
    Strings names;
    DIR* folder = opendir(std::getenv("VOSKMERE_PIPE_DIR"));
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (folder) closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DialogRoadsTest, noArgumentShowsAboutWithoutAPipeAndEndsWithMinusOne) {
    const Strings pipesBefore = pipeFolderEntries();
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {});
    const std::string about = waitForWindow("About");
    ASSERT_FALSE(about.empty());
    screenshot("about");
    EXPECT_EQ(pipeFolderEntries(), pipesBefore);
    closeWindow(about);
    EXPECT_EQ(display.wait(10s), 255);  // -1
    const Strings texts = log.texts();
    EXPECT_TRUE(contains(texts, "params: "));
    EXPECT_FALSE(anyStartsWith(texts, "UIManager init"));
}

TEST_F(DialogRoadsTest, wordsThatNameNoCommandShowAbout) {
    // The options alone: no command word, so no link either (-1); a word
    // with a capital letter names no command (0); so does "encrypt"
    // without its type.
    for (const auto& [words, code] : {std::pair{Strings{}, "code 255"}, std::pair{Strings{"Encrypt"}, "code 0"},
                                      std::pair{Strings{"encrypt"}, "code 0"}}) {
        SCOPED_TRACE(words.empty() ? "no word" : words.front());
        PeerRun run(words);
        const std::string about = waitForWindow("About");
        ASSERT_FALSE(about.empty());
        closeWindow(about);
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd()), code);
        EXPECT_EQ(run.receivedTypes(), words.empty() ? Strings{} : Strings{"done"});
        // The next round must not find this round's window.
        EXPECT_TRUE(waitForNoWindow("About", 10s));
    }
}

// ---- the updater ----------------------------------------------------------

// An environment block (entries ended by NUL) as NAME=value entries, sorted.
Strings sortedEntries(const std::string& block) {
    Strings entries;
    size_t start = 0;
    for (size_t end; (end = block.find('\0', start)) != std::string::npos; start = end + 1) {
        entries.push_back(block.substr(start, end - start));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

struct UserIntegration {
    const char* name;
    const char* value;  // the user's QT_XCB_GL_INTEGRATION; null: unset
};

void PrintTo(const UserIntegration& integration, std::ostream* out) { *out << integration.name; }

class UpdaterEnvironmentTest : public DialogRoadsTest, public ::testing::WithParamInterface<UserIntegration> {};

// The display keeps the OpenGL driver unloaded for itself; the updater, which
// may draw with OpenGL, gets the environment that the display was started
// with, a user's own setting included. The display runs as a copy beside a
// stand-in updater that reports its environment.
TEST_P(UpdaterEnvironmentTest, updaterGetsTheEnvironmentTheDisplayWasStartedWith) {
    const voskmere::test::TempFolder programFolder;
    const std::string display = programFolder.file("VoskmereDisplay");
    const std::string report = programFolder.file("environment");
    std::filesystem::copy_file(voskmere::test::binPath("VoskmereDisplay"), display);
    voskmere::test::writeFileBytes(programFolder.file("VoskmereUpdater"),
                                   "#!/bin/sh\ncat /proc/$$/environ > '" + report + ".part'\nmv '" + report +
                                       ".part' '" + report + "'\n");
    std::filesystem::permissions(programFolder.file("VoskmereUpdater"), std::filesystem::perms::owner_all);

    // What the display is started with: this environment as the user would
    // have it, without the launcher's setting of the integration, and
    // without a desktop's start-up notice, which the toolkit takes for the
    // display alone.
    Strings started;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("QT_XCB_GL_INTEGRATION=", 0) != 0 && variable.rfind("DESKTOP_STARTUP_ID=", 0) != 0) {
            started.push_back(variable);
        }
    }
    Strings args{"-u", "QT_XCB_GL_INTEGRATION", "-u", "DESKTOP_STARTUP_ID"};
    if (GetParam().value) {
        args.push_back(std::string("QT_XCB_GL_INTEGRATION=") + GetParam().value);
        started.push_back(args.back());
    }
    std::sort(started.begin(), started.end());
    args.push_back(display);
    args.push_back("config");
    ChildProcess run("/usr/bin/env", args);

    const std::string dialog = waitForWindow("Settings");
    ASSERT_FALSE(dialog.empty()) << run.errorOutput();
    // From the theme box, which has the focus, back to the last button: Check.
    pressKeys(dialog, "shift+Tab space");
    ASSERT_TRUE(voskmere::test::pollUntil([&] { return voskmere::test::readFileBytes(report).has_value(); }));
    pressKeys(dialog, "Escape");
    EXPECT_EQ(run.wait(10s), 0);
    // Only the differences are shown: the whole environment is no one's
    // business in a test log.
    const Strings given = sortedEntries(*voskmere::test::readFileBytes(report));
    Strings added;
    Strings lost;
    std::set_difference(given.begin(), given.end(), started.begin(), started.end(), std::back_inserter(added));
    std::set_difference(started.begin(), started.end(), given.begin(), given.end(), std::back_inserter(lost));
    EXPECT_EQ(added, Strings{});
    EXPECT_EQ(lost, Strings{});
}

INSTANTIATE_TEST_SUITE_P(Integrations, UpdaterEnvironmentTest,
                         ::testing::Values(UserIntegration{"unset", nullptr}, UserIntegration{"userNone", "none"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

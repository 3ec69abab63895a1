// The display draws nothing with OpenGL: it must not load a GL driver unless
// the user names an integration, which it then keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "XWindows.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;

namespace {

// The libraries that the program has mapped (its /proc maps, one path a
// line). Read while its window is up, after Qt has set up its platform.
std::string mappedFiles(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Qt's GUI library links the GL dispatch libraries whatever happens; what
// start-up adds is Qt's GLX integration and, through it, the GL driver.
bool mapsGL(const std::string& maps) {
    return maps.find("xcb-glx-integration") != std::string::npos || maps.find("_dri.so") != std::string::npos;
}

struct Integration {
    const char* name;
    // The environment's QT_XCB_GL_INTEGRATION as the user left it: absent
    // when null.
    const char* userValue;
    bool glExpected;
};

class OpenGLTest : public ::testing::TestWithParam<Integration> {};

TEST_P(OpenGLTest, glIsLoadedOnlyWhenTheUserAsksForIt) {
    // The launcher sets the integration for every test program; the display
    // here starts from the user's environment instead. `env` replaces
    // itself with the display, so the pid is the display's.
    std::vector<std::string> args{"-u", "QT_XCB_GL_INTEGRATION"};
    if (GetParam().userValue) args.push_back(std::string("QT_XCB_GL_INTEGRATION=") + GetParam().userValue);
    args.push_back(voskmere::test::binPath("VoskmereDisplay"));
    ChildProcess display("/usr/bin/env", args);
    ASSERT_TRUE(display.started());
    const std::string about = waitForWindow("About");
    ASSERT_FALSE(about.empty()) << display.errorOutput();
    const std::string maps = mappedFiles(display.id());
    closeWindow(about);
    EXPECT_EQ(display.wait(10s), 255);
    EXPECT_EQ(mapsGL(maps), GetParam().glExpected) << maps;
}

INSTANTIATE_TEST_SUITE_P(Integrations, OpenGLTest,
                         ::testing::Values(Integration{"unset", nullptr, false},
                                           Integration{"glxAsked", "xcb_glx", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

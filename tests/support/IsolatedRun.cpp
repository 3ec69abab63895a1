/*
 * Builds a private test folder when the object is made and removes it when the object goes. If
 * VOSKMERE_PIPE_DIR is already set and not empty, the constructor returns at once and leaves
 * `folder` empty, so the destructor then removes nothing.
 */
#include "IsolatedRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace voskmere::test {

IsolatedRun::IsolatedRun() {
    const char* pipes = std::getenv("VOSKMERE_PIPE_DIR");
    if (pipes && *pipes) return;
    std::string pattern = "/tmp/vsk-test.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the folder's path. A failure here
    // ends the program rather than letting tests run against the user's real folders.
    if (!::mkdtemp(pattern.data())) {
        std::perror("IsolatedRun: mkdtemp");
        std::exit(1);
    }
    folder = pattern;
    const std::string pipeFolder = folder + "/pipes";
    const std::string configFolder = folder + "/config";
    if (::mkdir(pipeFolder.c_str(), 0700) != 0 || ::mkdir(configFolder.c_str(), 0700) != 0) {
        std::perror("IsolatedRun: mkdir");
        std::exit(1);
    }
    ::setenv("VOSKMERE_PIPE_DIR", pipeFolder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
}

IsolatedRun::~IsolatedRun() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace voskmere::test

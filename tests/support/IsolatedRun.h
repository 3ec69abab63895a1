#pragma once

#include <string>

namespace voskmere::test {

// Gives a test program that was started on its own, not through
// tests/isolated-run.sh, what that launcher gives it: a private pipe folder
// (VOSKMERE_PIPE_DIR), settings folder (XDG_CONFIG_HOME), HOME and TMPDIR in
// a fresh folder, removed with everything in it when the object goes. Tests
// change the modes of these folders and their parent, which must never be
// the user's real ones. Does nothing when the launcher has set them.
class IsolatedRun {
public:
    IsolatedRun();
    ~IsolatedRun();
    IsolatedRun(const IsolatedRun&) = delete;
    IsolatedRun& operator=(const IsolatedRun&) = delete;

    // The fresh folder, or empty when the launcher's environment is used.
    const std::string& root() const { return folder; }

private:
    std::string folder;
};

}  // namespace voskmere::test

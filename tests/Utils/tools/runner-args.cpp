// A child for the runner tests: prints its working folder, its open file
// descriptors and every argument after its name, one per line in brackets.
#include <dirent.h>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char cwd[4096];
    std::printf("cwd=%s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");

    std::string fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == ::dirfd(dir)) continue;
            fds += (fds.empty() ? "" : ",") + std::string(entry->d_name);
        }
        ::closedir(dir);
    }
    std::printf("fds=%s\n", fds.c_str());

    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
}

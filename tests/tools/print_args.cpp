// Child program for the process tests. Writes to the file named by its
// first argument, as NUL-terminated fields: its current folder, its open
// descriptors (decimal, blank separated) and then every argv entry,
// argv[0] included. Exit code 0 when the file was written, 2 otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    int own = dirfd(dir);
    std::string list;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (std::atoi(e->d_name) == own) continue;
        if (!list.empty()) list += ' ';
        list += e->d_name;
    }
    closedir(dir);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string out;
    char cwd[PATH_MAX];
    out += getcwd(cwd, sizeof cwd) ? cwd : "?";
    out += '\0';
    out += OpenDescriptors();
    out += '\0';
    for (int i = 0; i < argc; ++i) {
        out += argv[i];
        out += '\0';
    }
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 2;
    bool ok = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    return close(fd) == 0 && ok ? 0 : 2;
}

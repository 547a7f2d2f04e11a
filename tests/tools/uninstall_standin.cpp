// Stands in for the setup program of the uninstall hand-over. Started as
//     kivo-setup /uninstall <fd> <program folder>/
// it writes <program folder>/uninstall-report, one "key=value" line each:
// every argv entry, the process the descriptor <fd> is a pidfd of (from
// /proc/self/fdinfo, "none" when it is not one), its parent's pid and its
// open descriptors above the standard streams. Exit code 0 when written.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string PidfdTarget(const char* fd) {
    std::ifstream info(std::string("/proc/self/fdinfo/") + fd);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("Pid:", 0) == 0) return std::to_string(std::atoi(line.c_str() + 4));
    }
    return "none";
}

std::string ExtraDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    int own = dirfd(dir);
    std::string list;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == own) continue;
        if (!list.empty()) list += ' ';
        list += e->d_name;
    }
    closedir(dir);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::ostringstream out;
    for (int i = 0; i < argc; ++i) out << "argv" << i << '=' << argv[i] << '\n';
    out << "pidfd=" << PidfdTarget(argv[2]) << '\n';
    out << "ppid=" << getppid() << '\n';
    out << "fds=" << ExtraDescriptors() << '\n';
    std::string report = std::string(argv[3]) + "uninstall-report";
    std::ofstream file(report + ".part", std::ios::trunc);
    file << out.str();
    file.close();
    if (!file || std::rename((report + ".part").c_str(), report.c_str()) != 0) return 2;
    return 0;
}

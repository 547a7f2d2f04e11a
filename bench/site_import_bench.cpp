// How long saving a large imported WS_FTP site list takes: a ws_ftp.ini of
// many sites is read and saved into a fresh store, then read and saved again
// over the profiles of the first pass (the question answered Yes).
//
//   site_import_bench [sites] [store folder]
//
// The store is a new file in the folder given (default /tmp); it is removed
// at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conprofile.h"
#include "inifile.h"
#include "registry.h"
#include "siteimport.h"

namespace {

std::string IniOf(int sites) {
    std::string ini = "[WS_FTP]\nDIR=\"C:\\\\WS_FTP\"\n";
    char line[256];
    for (int i = 0; i < sites; ++i) {
        std::snprintf(line, sizeof line,
                      "[site %05d]\nHOST=host%d.example.org\nUID=user%d\nPWD=5F6A7C8B\nDIR=/pub/%d\n"
                      "LOCDIR=/home/u/%d\nCOMMENT=site number %d\nPASVMODE=%d\n",
                      i, i, i, i, i, i, i % 2);
        ini += line;
    }
    return ini;
}

double ImportSeconds(const CIniFile& ini, ImportTally* tally) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<CConProfile> profiles;
    for (const WsFtpSite& s : ReadWsFtpSites(ini)) profiles.push_back(ProfileFromWsFtpSite(s));
    *tally = SaveImportedProfiles(profiles, [](int) { return true; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int sites = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string store = folder + "/site_import_bench." + std::to_string(getpid()) + ".db";
    setenv("CORVANE_REGISTRY", store.c_str(), 1);
    const CIniFile ini(IniOf(sites));
    for (const char* pass : {"new store", "over the first"}) {
        ImportTally tally;
        const double seconds = ImportSeconds(ini, &tally);
        std::printf("%-15s %d sites: %.3f s (%.1f us a site), %d saved, %d kept\n", pass, sites, seconds,
                    seconds * 1e6 / sites, tally.saved, tally.kept);
    }
    RegCloseStore();
    for (const char* end : {"", "-wal", "-shm"}) unlink((store + end).c_str());
    return 0;
}

// kivo_profile: writes a stored profile for the FileZilla comparison bench
// into the registry store $CORVANE_REGISTRY (refuses to run without it):
// anonymous login to 127.0.0.1 on PORT, passive or active data connections,
// downloads into DOWNLOAD_FOLDER.
//
//   kivo_profile NAME PORT passive|active DOWNLOAD_FOLDER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conprofile.h"

int main(int argc, char** argv) {
    const char* store = std::getenv("CORVANE_REGISTRY");
    if (!store || !*store) {
        std::fprintf(stderr, "kivo_profile: CORVANE_REGISTRY is not set; refusing to write the user's store\n");
        return 2;
    }
    if (argc != 5 || (std::strcmp(argv[3], "passive") != 0 && std::strcmp(argv[3], "active") != 0)) {
        std::fprintf(stderr, "usage: kivo_profile NAME PORT passive|active DOWNLOAD_FOLDER\n");
        return 2;
    }
    const long port = std::strtol(argv[2], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "kivo_profile: not a port: %s\n", argv[2]);
        return 2;
    }
    CConProfile profile(argv[1]);
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = static_cast<UINT>(port);
    profile.m_bAnonLogin = TRUE;
    profile.m_strLogin = "anonymous";
    profile.m_bPasvMode = std::strcmp(argv[3], "passive") == 0 ? TRUE : FALSE;
    profile.m_strDownloadPath = argv[4];
    if (!profile.Save()) {
        std::fprintf(stderr, "kivo_profile: cannot write the profile to %s\n", store);
        return 1;
    }
    return 0;
}

// corvane_demo_profile: writes the profile "Corvane Demo" for the demo site
// on 127.0.0.1 into the registry store $CORVANE_REGISTRY. Refuses to run
// without that variable, so that the user's own store is never written.
//
//   corvane_demo_profile PORT
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "conprofile.h"

int main(int argc, char** argv) {
    const char* store = std::getenv("CORVANE_REGISTRY");
    if (!store || !*store) {
        std::fprintf(stderr, "corvane_demo_profile: CORVANE_REGISTRY is not set; refusing to write the user's store\n");
        return 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_demo_profile PORT\n");
        return 2;
    }
    std::size_t used = 0;
    unsigned long port = 0;
    try {
        port = std::stoul(argv[1], &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || argv[1][used] != '\0' || port == 0 || port > 65535) {
        std::fprintf(stderr, "corvane_demo_profile: not a port: %s\n", argv[1]);
        return 2;
    }

    CConProfile profile("Corvane Demo");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = static_cast<UINT>(port);
    profile.m_bAnonLogin = TRUE;
    profile.m_strLogin = "anonymous";
    profile.m_bPasvMode = TRUE;
    profile.m_strDescription = "The demo site on this machine";
    if (!profile.Save()) {
        std::fprintf(stderr, "corvane_demo_profile: cannot write the profile to %s\n", store);
        return 1;
    }
    return 0;
}

// Feeds ws_ftp.ini files through the INI reader and the WS_FTP site reader,
// as the import does before it saves anything.
//
// Checked: every site has a name other than the skipped ones, and every text
// read (names, values, decoded passwords) is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codepage.h"
#include "inifile.h"
#include "siteimport.h"

namespace {

void CheckUtf8(const CString& s) {
    if (ValidUtf8(s.str()) != s.str()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CIniFile ini(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const CString& name : ini.GetSectionNames()) CheckUtf8(name);
    for (const WsFtpSite& site : ReadWsFtpSites(ini)) {
        if (site.name.IsEmpty() || site.name == "_config_" || site.name == "WS_FTP") __builtin_trap();
        for (const CString* s : {&site.name, &site.host, &site.user, &site.password, &site.remoteFolder,
                                 &site.localFolder, &site.comment})
            CheckUtf8(*s);
    }
    return 0;
}

// Feeds tree.dat files through the CuteFTP site reader, as the import does
// before it saves anything.
//
// Checked: a file is either read or refused with CArchiveException (never
// another failure), every text of a site read is valid UTF-8, and no site
// comes out of a file too short to hold it. Leaks and double frees of the
// objects read are AddressSanitizer's to find.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive.h"
#include "codepage.h"
#include "siteimport.h"

namespace {

// A host record's smallest form: seven empty texts and thirteen words.
constexpr std::size_t kSmallestHostBytes = 7 + 13 * 2;

void CheckUtf8(const CString& s) {
    if (ValidUtf8(s.str()) != s.str()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CArchive ar(CArchive::load, std::string_view(reinterpret_cast<const char*>(data), size), "tree.dat");
    try {
        const std::vector<SiteRecord> sites = ReadTreeDatSites(ar);
        if (sites.size() * kSmallestHostBytes > size) __builtin_trap();
        for (const SiteRecord& s : sites)
            for (const CString* t : {&s.siteName, &s.host, &s.userName, &s.password, &s.remoteFolder, &s.localFolder,
                                     &s.comment})
                CheckUtf8(*t);
    } catch (const CArchiveException&) {
    }
    return 0;
}

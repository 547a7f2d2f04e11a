#include "foldercache.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "archive.h"
#include "ftpdir.h"
#include "helpers.h"

namespace {

// The longest file name the file systems we run on take.
constexpr size_t kMaxFileName = 255;
// How much of the escaped name a long name's file name keeps.
constexpr size_t kLongNamePrefix = 180;
constexpr std::string_view kExtension = ".dat";
// Never written by the escaping, so a long name's file name cannot be another
// name's.
constexpr std::string_view kDigestMark = "%~";

bool IsPlainByte(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr(" !#&()+,-.=@[]^_{}~", c) != nullptr;
}

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string msg(bytes);
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 7; i >= 0; --i) msg += static_cast<char>((bits >> (i * 8)) & 0xFF);

    for (size_t block = 0; block < msg.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + i * 4);
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) out += kHex[(v >> i) & 0xF];
    return out;
}

// Creates every missing folder of the absolute path, mode 0700.
bool MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

std::string HomeFolder() { return GetHomeDir().str(); }

}  // namespace

// --- The folders -------------------------------------------------------------

CFolderCache::~CFolderCache() { DeleteAll(); }

void CFolderCache::Add(CFTPDir* folder) {
    if (folder && !Contains(folder)) m_folders.push_back(folder);
}

BOOL CFolderCache::Detach(CFTPDir* folder) {
    const auto it = std::find(m_folders.begin(), m_folders.end(), folder);
    if (it == m_folders.end()) return FALSE;
    m_folders.erase(it);
    return TRUE;
}

BOOL CFolderCache::Contains(const CFTPDir* folder) const {
    return folder && std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end();
}

CFTPDir* CFolderCache::Find(const CString& key) const {
    for (CFTPDir* folder : m_folders)
        if (folder->GetPath() == key) return folder;
    return nullptr;
}

std::vector<CFTPDir*> CFolderCache::TakeAll() {
    std::vector<CFTPDir*> folders;
    folders.swap(m_folders);
    return folders;
}

void CFolderCache::DeleteAll() {
    // A folder's destructor may serve messages sent to this thread: nothing
    // may find it in the cache by then.
    for (CFTPDir* folder : TakeAll()) delete folder;
}

void CFolderCache::Store(CArchive& ar) const {
    ar.WriteCount(m_folders.size());
    for (const CFTPDir* folder : m_folders) ar.WriteObject(folder);
}

void CFolderCache::Load(CArchive& ar) {
    CFolderCache loaded;  // deletes what it holds when reading fails
    const DWORD count = ar.ReadCount(2);
    loaded.m_folders.reserve(std::min<DWORD>(count, 4096));
    for (DWORD i = 0; i < count; ++i) {
        std::unique_ptr<CObject> object = ar.ReadNewObject(RUNTIME_CLASS(CFTPDir));
        if (!object) throw CArchiveException(CArchiveException::badClass, ar.m_strFileName);
        loaded.m_folders.push_back(nullptr);
        loaded.m_folders.back() = static_cast<CFTPDir*>(object.release());
    }
    m_folders.reserve(m_folders.size() + loaded.m_folders.size());
    for (CFTPDir* folder : loaded.TakeAll()) m_folders.push_back(folder);
}

// --- The cache file ------------------------------------------------------------

CString CFolderCache::GetFolder() {
    std::string base;
    const char* data = ::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        base = data;
    } else {
        base = HomeFolder();
        if (base.empty()) return CString();
        base += "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string folder = (base == "/" ? std::string() : base) + "/corvane";
    if (!MakeFolders(folder)) return CString();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return CString();
    return CString(folder + "/");
}

CString CFolderCache::FileName(const CString& profileName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view name = profileName.str();
    std::string escaped;
    size_t prefixEnd = 0;  // the longest run of whole characters that fits the long form
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsPlainByte(c) && !(i == 0 && c == '.')) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
        if (escaped.size() <= kLongNamePrefix) prefixEnd = escaped.size();
    }
    if (escaped.size() + kExtension.size() > kMaxFileName) {
        escaped.resize(prefixEnd);
        escaped += kDigestMark;
        escaped += Sha256Hex(name);
    }
    escaped += kExtension;
    return CString(std::move(escaped));
}

CString CFolderCache::FilePath(const CString& profileName) {
    const CString folder = GetFolder();
    return folder.IsEmpty() ? CString() : folder + FileName(profileName);
}

BOOL CFolderCache::StoreFile(const CString& path, const std::function<void(CArchive&)>& store) {
    const std::string target = path.str();
    const size_t slash = target.rfind('/');
    if (target.empty() || slash == target.size() - 1) return FALSE;
    // Escaped names never begin with ".": the new file cannot be a cache file.
    std::string fresh = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".cache-XXXXXX";
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) return FALSE;
    bool ok = false;
    try {
        if (::fchmod(fd, 0600) == 0) {
            CArchive ar(fd, CArchive::store, 4096, path);
            store(ar);
            ar.Close();
            ok = true;
        }
    } catch (...) {
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(fresh.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(fresh.c_str());
    return ok ? TRUE : FALSE;
}

BOOL CFolderCache::LoadFile(const CString& path, const std::function<void(CArchive&)>& load) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return FALSE;
    bool ok = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            CArchive ar(fd, CArchive::load, 4096, path);
            load(ar);
            ok = true;
        } catch (...) {
        }
    }
    ::close(fd);
    return ok ? TRUE : FALSE;
}

BOOL CFolderCache::RemoveFile(const CString& path) {
    return !path.IsEmpty() && ::unlink(path.c_str()) == 0 ? TRUE : FALSE;
}

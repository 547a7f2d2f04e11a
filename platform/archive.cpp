// The class library's persistent-object format (see archive.h).
#include "archive.h"

#include "codepage.h"

#include <errno.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

static_assert(std::endian::native == std::endian::little, "the archive format is little-endian");

namespace {

constexpr WORD kNullTag = 0x0000;
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000;
constexpr size_t kMaxClassNameLength = 64;

struct ClassRegistry {
    std::mutex lock;
    std::unordered_map<std::string, const CRuntimeClass*> byName;
};

ClassRegistry& Registry() {
    static ClassRegistry r;
    return r;
}

const char* CauseText(CArchiveException::Cause cause) {
    switch (cause) {
    case CArchiveException::none: return "no error";
    case CArchiveException::genericException: return "unknown error";
    case CArchiveException::readOnly: return "write to a loading archive";
    case CArchiveException::endOfFile: return "read past the end";
    case CArchiveException::writeOnly: return "read from a storing archive";
    case CArchiveException::badIndex: return "bad format";
    case CArchiveException::badClass: return "unexpected object";
    case CArchiveException::badSchema: return "incorrect schema";
    }
    return "unknown error";
}

}  // namespace

// --- Run-time classes ---

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base) return true;
    return false;
}

const CRuntimeClass* CRuntimeClass::FromName(std::string_view name) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second;
}

void RegisterRuntimeClass(const CRuntimeClass* cls) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.byName[cls->m_lpszClassName] = cls;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

bool CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

// --- Exceptions ---

CArchiveException::CArchiveException(Cause cause, CString fileName)
    : m_cause(cause), m_strFileName(std::move(fileName)) {
    m_what = std::string("archive: ") + CauseText(cause);
    if (!m_strFileName.IsEmpty()) m_what += std::string(" (") + m_strFileName.c_str() + ")";
}

// --- CArchive ---

CArchive::CArchive(Mode mode, std::string_view bytes, CString fileName)
    : m_strFileName(std::move(fileName)), m_loading(mode == load) {
    if (m_loading) m_data.assign(bytes);
}

CArchive::CArchive(Mode mode) : m_loading(mode == load) {}

CArchive::CArchive(int fd, Mode mode, UINT bufSize, CString fileName)
    : m_strFileName(std::move(fileName)), m_loading(mode == load), m_fd(fd), m_bufSize(bufSize ? bufSize : 4096) {
    if (!m_loading) return;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(CArchiveException::genericException);
        if (n == 0) break;
        if (m_data.size() + static_cast<size_t>(n) > kMaxLoadBytes) Fail(CArchiveException::genericException);
        m_data.append(buf, static_cast<size_t>(n));
    }
}

CArchive::~CArchive() {
    if (m_loading || m_closed) return;
    try {
        Flush();
    } catch (...) {
    }
}

void CArchive::Fail(CArchiveException::Cause cause) const { throw CArchiveException(cause, m_strFileName); }

void CArchive::RequireLoading() const {
    if (!m_loading) Fail(CArchiveException::writeOnly);
    if (m_broken) Fail(CArchiveException::genericException);
}

void CArchive::RequireStoring() const {
    if (m_loading) Fail(CArchiveException::readOnly);
    if (m_closed) Fail(CArchiveException::genericException);
}

void CArchive::Flush() {
    if (m_loading || m_fd < 0) return;
    size_t done = 0;
    while (done < m_data.size()) {
        ssize_t n = ::write(m_fd, m_data.data() + done, m_data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_data.erase(0, done);
            Fail(CArchiveException::genericException);
        }
        done += static_cast<size_t>(n);
    }
    m_data.clear();
}

void CArchive::Close() {
    if (!m_loading && !m_closed) Flush();
    m_closed = true;
}

void CArchive::Read(void* out, size_t n) {
    RequireLoading();  // also refuses an archive whose object load failed
    if (n > BytesLeft()) Fail(CArchiveException::endOfFile);
    if (n) std::memcpy(out, m_data.data() + m_pos, n);
    m_pos += n;
}

void CArchive::Write(const void* data, size_t n) {
    RequireStoring();
    m_data.append(static_cast<const char*>(data), n);
    if (m_fd >= 0 && m_data.size() >= m_bufSize) Flush();
}

void CArchive::WriteCount(size_t count) {
    if (count < 0xFFFF) {
        *this << static_cast<WORD>(count);
        return;
    }
    if (count > 0xFFFFFFFFu) Fail(CArchiveException::genericException);
    *this << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(count);
}

DWORD CArchive::ReadCount(size_t minBytesEach) {
    WORD w = 0;
    *this >> w;
    DWORD count = w;
    if (w == 0xFFFF) *this >> count;
    if (minBytesEach == 0) minBytesEach = 1;
    if (count > BytesLeft() / minBytesEach) Fail(CArchiveException::endOfFile);
    return count;
}

// --- Strings ---

void CArchive::WriteStringValue(std::string_view s) {
    size_t n = s.size();
    if (n < 0xFF) {
        *this << static_cast<BYTE>(n);
    } else if (n < 0xFFFE) {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(n);
    } else {
        if (n >= 0xFFFFFFFFu) Fail(CArchiveException::genericException);
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(n);
    }
    Write(s.data(), n);
}

size_t CArchive::ReadStringLength(bool& wide) {
    wide = false;
    BYTE b = 0;
    *this >> b;
    if (b < 0xFF) return b;
    WORD w = 0;
    *this >> w;
    if (w == 0xFFFE) {
        wide = true;
        *this >> b;
        if (b < 0xFF) return b;
        *this >> w;
    }
    if (w < 0xFFFF) return w;
    DWORD d = 0;
    *this >> d;
    return d;
}

CString CArchive::ReadStringValue() { return ReadStringValue(nullptr); }

CString CArchive::ReadStringValue(bool* wasWide) {
    RequireLoading();
    bool wide = false;
    size_t n = ReadStringLength(wide);
    size_t bytes = wide ? 2 * n : n;
    if (n > BytesLeft() || bytes > BytesLeft()) Fail(CArchiveException::endOfFile);
    std::string raw(m_data, m_pos, bytes);
    m_pos += bytes;
    if (wasWide) *wasWide = wide;
    return wide ? CString(Utf8FromUtf16(raw)) : CString(std::move(raw));
}

CArchive& operator<<(CArchive& ar, const CString& s) {
    ar.WriteStringValue(s.str());
    return ar;
}

CArchive& operator>>(CArchive& ar, CString& s) {
    s = ar.ReadStringValue();
    return ar;
}

// --- Dates ---

CArchive& operator<<(CArchive& ar, const COleDateTime& date) {
    return ar << static_cast<std::int32_t>(date.m_status) << date.m_dt;
}

CArchive& operator>>(CArchive& ar, COleDateTime& date) {
    std::int32_t status = 0;
    double value = 0.0;
    ar >> status >> value;
    if (status < COleDateTime::valid || status > COleDateTime::null)
        throw CArchiveException(CArchiveException::genericException, ar.m_strFileName);
    date.m_status = static_cast<COleDateTime::DateTimeStatus>(status);
    date.m_dt = value;
    if (!std::isfinite(value) || !IsValidOleDate(value)) {
        date.m_status = COleDateTime::invalid;
        date.m_dt = 0.0;
    }
    return ar;
}

// --- Objects ---

void CArchive::WriteTag(DWORD index, bool isClass) {
    if (index < kBigObjectTag) {
        *this << static_cast<WORD>(isClass ? (kClassTag | index) : index);
    } else {
        *this << kBigObjectTag << static_cast<DWORD>(isClass ? (kBigClassTag | index) : index);
    }
}

void CArchive::WriteClass(const CRuntimeClass* cls) {
    auto it = m_storeMap.find(cls);
    if (it != m_storeMap.end()) {
        WriteTag(it->second, true);
        return;
    }
    size_t len = std::strlen(cls->m_lpszClassName);
    *this << kNewClassTag << static_cast<WORD>(cls->m_wSchema) << static_cast<WORD>(len);
    Write(cls->m_lpszClassName, len);
    m_storeMap[cls] = m_nextIndex++;
}

void CArchive::WriteObject(const CObject* object) {
    RequireStoring();
    if (!object) {
        *this << kNullTag;
        return;
    }
    auto it = m_storeMap.find(object);
    if (it != m_storeMap.end()) {
        WriteTag(it->second, false);
        return;
    }
    const CRuntimeClass* cls = object->GetRuntimeClass();
    if (!cls || cls->m_wSchema == 0xFFFF) Fail(CArchiveException::badClass);
    WriteClass(cls);
    m_storeMap[object] = m_nextIndex++;
    const_cast<CObject*>(object)->Serialize(*this);
}

const CRuntimeClass* CArchive::ReadNewClass(const CRuntimeClass* expected) {
    WORD schema = 0, len = 0;
    *this >> schema >> len;
    if (len >= kMaxClassNameLength) Fail(CArchiveException::badClass);
    char name[kMaxClassNameLength];
    Read(name, len);
    std::string_view n(name, len);
    const CRuntimeClass* cls = CRuntimeClass::FromName(n);
    if (!cls && expected && n == expected->m_lpszClassName) cls = expected;
    if (!cls || !cls->m_pfnCreateObject) Fail(CArchiveException::badClass);
    if (cls->m_wSchema != schema) Fail(CArchiveException::badSchema);
    m_loadMap.push_back(LoadSlot{cls, nullptr});
    return cls;
}

CObject* CArchive::ReadObjectImpl(const CRuntimeClass* expected, bool allowReference, bool& isNew) {
    RequireLoading();
    isNew = false;
    WORD tag = 0;
    *this >> tag;
    DWORD obTag = 0;
    if (tag == kBigObjectTag) *this >> obTag;
    else obTag = (static_cast<DWORD>(tag & kClassTag) << 16) | (tag & ~kClassTag);

    const CRuntimeClass* cls = nullptr;
    if (tag == kNewClassTag) {
        cls = ReadNewClass(expected);
    } else if (!(obTag & kBigClassTag)) {
        if (obTag == 0) return nullptr;
        if (obTag >= m_loadMap.size() || !m_loadMap[obTag].object || !allowReference)
            Fail(CArchiveException::badIndex);
        CObject* seen = m_loadMap[obTag].object;
        if (expected && !seen->IsKindOf(expected)) Fail(CArchiveException::badClass);
        return seen;
    } else {
        DWORD index = obTag & ~kBigClassTag;
        if (index == 0 || index >= m_loadMap.size() || !m_loadMap[index].cls) Fail(CArchiveException::badIndex);
        cls = m_loadMap[index].cls;
    }
    if (expected && !cls->IsDerivedFrom(expected)) Fail(CArchiveException::badClass);
    if (m_depth >= kMaxObjectDepth) Fail(CArchiveException::genericException);

    std::unique_ptr<CObject> object(cls->CreateObject());
    if (!object) Fail(CArchiveException::badClass);
    size_t slot = m_loadMap.size();
    m_loadMap.push_back(LoadSlot{nullptr, object.get()});
    ++m_depth;
    try {
        object->Serialize(*this);
    } catch (...) {
        // Objects it held may be freed with it: nothing more is read.
        --m_depth;
        m_loadMap[slot] = LoadSlot{};
        m_broken = true;
        throw;
    }
    --m_depth;
    isNew = true;
    return object.release();
}

CObject* CArchive::ReadObject(const CRuntimeClass* expected) {
    bool isNew = false;
    return ReadObjectImpl(expected, true, isNew);
}

std::unique_ptr<CObject> CArchive::ReadNewObject(const CRuntimeClass* expected) {
    bool isNew = false;
    return std::unique_ptr<CObject>(ReadObjectImpl(expected, false, isNew));
}

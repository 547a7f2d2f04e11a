// CObject, CRuntimeClass and CArchive: the class library's persistent-object
// format, little-endian, as the folder-cache files and imported tree.dat
// files use it.
//
// Byte forms:
//   numbers      as stored, little-endian (BOOL and int as 32 bits)
//   count        16 bits; 0xFFFF and then 32 bits for 65535 or more
//   string       length, then the bytes without terminator. Length: one
//                byte below 255; else 0xFF and 16 bits below 0xFFFE; else
//                0xFF, 0xFFFF and 32 bits. Read also: 0xFF 0xFFFE marks a
//                UTF-16 string whose length follows by the same rule (it is
//                turned into UTF-8)
//   object       a 16-bit tag: 0 null; 0xFFFF a new class (schema 16 bits,
//                name length 16 bits, the name) and then the object's own
//                data; 0x8000|n an object of the class numbered n and its
//                data; other n a reference to object n already read; 0x7FFF
//                and then 32 bits for numbers of 0x7FFF and up (top bit set
//                for a class). Classes and objects are numbered together
//                from 1 in the order they are first written.
//
// A loading archive holds all its bytes and checks every length and count
// against the bytes left; anything malformed throws CArchiveException and
// nothing is read past the end.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cstring.h"
#include "datetime.h"
#include "wintypes.h"

class CArchive;
class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;  // 0xFFFF: not serialisable
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    // A class registered by name (IMPLEMENT_SERIAL registers its class), or
    // nullptr.
    static const CRuntimeClass* FromName(std::string_view name);
};

// Makes a class known by name to loading archives.
void RegisterRuntimeClass(const CRuntimeClass* cls);

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass* cls) const;
    bool IsSerializable() const;

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_SERIAL(class_name)                                   \
public:                                                              \
    static const CRuntimeClass class##class_name;                    \
    const CRuntimeClass* GetRuntimeClass() const override;           \
    static CObject* CreateObject();

#define IMPLEMENT_SERIAL(class_name, base_class_name, schema)                                      \
    CObject* class_name::CreateObject() { return new class_name; }                                  \
    const CRuntimeClass class_name::class##class_name = {                                           \
        #class_name, sizeof(class_name), schema, class_name::CreateObject,                          \
        &base_class_name::class##base_class_name};                                                  \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); } \
    namespace {                                                                                     \
    const bool class_name##Registered = (RegisterRuntimeClass(RUNTIME_CLASS(class_name)), true);    \
    }

class CArchiveException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        readOnly = 2,     // a write to a loading archive
        endOfFile = 3,    // a read past the end, or a length or count larger than the bytes left
        writeOnly = 4,    // a read from a storing archive
        badIndex = 5,     // a tag naming nothing read so far, or the wrong kind of thing
        badClass = 6,     // an unknown class, a name too long, or an object of an unexpected class
        badSchema = 7,    // a stored schema other than the class's
    };

    CArchiveException(Cause cause, CString fileName);
    const char* what() const noexcept override { return m_what.c_str(); }

    Cause m_cause;
    CString m_strFileName;

private:
    std::string m_what;
};

class CArchive {
public:
    enum Mode { store = 0, load = 1 };

    // The most a file-backed loading archive reads.
    static constexpr size_t kMaxLoadBytes = 256u << 20;
    // How deep objects may be nested inside objects while loading.
    static constexpr int kMaxObjectDepth = 64;

    // Loading from bytes (copied).
    CArchive(Mode mode, std::string_view bytes, CString fileName = CString());
    // Storing into memory; the bytes are kept for StoredBytes().
    explicit CArchive(Mode mode);
    // On an open file descriptor (not closed by the archive). Loading reads
    // the whole file at once (at most kMaxLoadBytes; more, or a read error,
    // throws genericException). Storing writes whenever bufSize bytes have
    // gathered, and at Flush and Close.
    CArchive(int fd, Mode mode, UINT bufSize = 4096, CString fileName = CString());
    // A storing archive flushes what is left; errors are then ignored.
    ~CArchive();

    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsLoading() const { return m_loading; }
    BOOL IsStoring() const { return !m_loading; }
    // Bytes not yet read (loading).
    size_t BytesLeft() const { return m_data.size() - m_pos; }
    // Everything stored so far that has not been written to a file.
    const std::string& StoredBytes() const { return m_data; }

    // Writes buffered bytes to the file (storing; a write error throws
    // genericException). Close flushes and ends the archive's use.
    void Flush();
    void Close();

    void Read(void* out, size_t n);
    void Write(const void* data, size_t n);

    CArchive& operator<<(BYTE v) { return Put(v); }
    CArchive& operator<<(WORD v) { return Put(v); }
    CArchive& operator<<(std::int16_t v) { return Put(v); }
    CArchive& operator<<(std::int32_t v) { return Put(v); }   // LONG, int, BOOL
    CArchive& operator<<(std::uint32_t v) { return Put(v); }  // DWORD, UINT
    CArchive& operator<<(std::int64_t v) { return Put(v); }
    CArchive& operator<<(std::uint64_t v) { return Put(v); }
    CArchive& operator<<(float v) { return Put(v); }
    CArchive& operator<<(double v) { return Put(v); }

    CArchive& operator>>(BYTE& v) { return Get(v); }
    CArchive& operator>>(WORD& v) { return Get(v); }
    CArchive& operator>>(std::int16_t& v) { return Get(v); }
    CArchive& operator>>(std::int32_t& v) { return Get(v); }
    CArchive& operator>>(std::uint32_t& v) { return Get(v); }
    CArchive& operator>>(std::int64_t& v) { return Get(v); }
    CArchive& operator>>(std::uint64_t& v) { return Get(v); }
    CArchive& operator>>(float& v) { return Get(v); }
    CArchive& operator>>(double& v) { return Get(v); }

    void WriteCount(size_t count);
    // A count of items each at least minBytesEach long; a count the bytes
    // left cannot hold throws endOfFile.
    DWORD ReadCount(size_t minBytesEach = 1);

    void WriteStringValue(std::string_view s);
    CString ReadStringValue();
    // The same, telling whether the text was stored as UTF-16 (and so is
    // UTF-8 now) or as single bytes (returned as they were).
    CString ReadStringValue(bool* wasWide);

    // Writes an object (or a null tag, or a reference to an object this
    // archive has already written) with its class tag.
    void WriteObject(const CObject* object);
    // Reads an object of the class `expected` (or a class derived from it;
    // nullptr accepts any). Returns nullptr for a null tag, or an object
    // read before for a reference: the archive does not own what it returns.
    CObject* ReadObject(const CRuntimeClass* expected);
    // Like ReadObject, but only a new object is accepted: a reference
    // throws badIndex. The caller owns the result (nullptr for a null tag).
    std::unique_ptr<CObject> ReadNewObject(const CRuntimeClass* expected);

    CString m_strFileName;

private:
    template <typename T>
    CArchive& Put(T v) {
        Write(&v, sizeof v);  // the hosts we build for are little-endian
        return *this;
    }
    template <typename T>
    CArchive& Get(T& v) {
        Read(&v, sizeof v);
        return *this;
    }

    [[noreturn]] void Fail(CArchiveException::Cause cause) const;
    void RequireLoading() const;
    void RequireStoring() const;
    void WriteTag(DWORD index, bool isClass);
    void WriteClass(const CRuntimeClass* cls);
    const CRuntimeClass* ReadNewClass(const CRuntimeClass* expected);
    CObject* ReadObjectImpl(const CRuntimeClass* expected, bool allowReference, bool& isNew);
    size_t ReadStringLength(bool& wide);

    struct LoadSlot {
        const CRuntimeClass* cls = nullptr;  // a class slot
        CObject* object = nullptr;           // an object slot
    };

    bool m_loading;
    int m_fd = -1;
    size_t m_bufSize = 4096;
    std::string m_data;  // loading: all bytes; storing: bytes not yet written
    size_t m_pos = 0;
    bool m_closed = false;
    bool m_broken = false;  // an object's load failed
    int m_depth = 0;
    DWORD m_nextIndex = 1;
    std::unordered_map<const void*, DWORD> m_storeMap;  // classes and objects written
    std::vector<LoadSlot> m_loadMap{LoadSlot{}};      // index 0: null
};

CArchive& operator<<(CArchive& ar, const CString& s);
CArchive& operator>>(CArchive& ar, CString& s);
// Status (32 bits: 0 valid, 1 invalid, 2 null), then the value as a double.
// Loading refuses another status (genericException); a value outside the
// date range, or not a number, loads as invalid with value 0.
CArchive& operator<<(CArchive& ar, const COleDateTime& date);
CArchive& operator>>(CArchive& ar, COleDateTime& date);

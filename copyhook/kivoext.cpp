// libkivoext: the folder copy hook. A copy of a folder to a destination whose
// last component is "kivodrop" is refused, and the destination is written to
// "kivodrop.dir" in the source folder for the main program to read; every
// other operation passes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "comtypes.h"

#define KIVOEXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_objectCount{0};

// The debugger output: stderr when KIVOEXT_TRACE is set (and not "0").
void Trace(const char* text) {
    static const bool on = [] {
        const char* v = getenv("KIVOEXT_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    if (!on || !text) return;
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

__attribute__((constructor)) void OnLoad() { Trace("kivext: DllMain()\n"); }
__attribute__((destructor)) void OnUnload() { Trace("kivext: DllMain()\n"); }

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Writes "dest CR LF" to folder/kivodrop.dir through a fresh temporary file
// that is renamed over it, so a reader sees the whole line or none; no link
// is followed. False when nothing was written.
bool WriteDropFile(const std::string& folder, const char* dest) {
    std::string line = std::string(dest) + "\r\n";
    std::string target = folder + "/kivodrop.dir";
    Trace("kivext: CShellExtension::CopyCallback() Creating output file: ");
    Trace(target.c_str());
    Trace("\n");
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, "/.kivodrop.dir.%ld.%u", static_cast<long>(getpid()), serial++);
        temp = folder + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    Trace("kivext: CShellExtension::CopyCallback() Writing to output file\n");
    bool ok = WriteAll(fd, line.data(), line.size());
    Trace("kivext: CShellExtension::CopyCallback() Closing output file\n");
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

class CShellExtension final : public ICopyHookA {
public:
    CShellExtension() {
        Trace("kivext: CShellExtension::CShellExtension()\n");
        ++g_objectCount;
    }
    ~CShellExtension() {
        Trace("kivext: CShellExtension::~CShellExtension()\n");
        --g_objectCount;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        Trace("kivext: CShellExtension::QueryInterface()\n");
        if (!ppv) return E_NOINTERFACE;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShellCopyHookA)) {
            *ppv = static_cast<ICopyHookA*>(this);
            ++m_refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        Trace("kivext: CShellExtension::AddRef()\n");
        return ++m_refs;
    }
    ULONG Release() override {
        Trace("kivext: CShellExtension::Release()\n");
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    UINT CopyCallback(HWND, UINT wFunc, UINT, LPCSTR pszSrcFile, DWORD, LPCSTR pszDestFile, DWORD) override {
        Trace("kivext: CShellExtension::CopyCallback()\n");
        if (wFunc != FO_COPY) return IDYES;
        Trace("kivext: CShellExtension::CopyCallback() Looking for backslash\n");
        const char* dest = pszDestFile ? pszDestFile : "";
        const char* slash = std::strrchr(dest, '/');
        const char* last = slash ? slash + 1 : dest;
        Trace("kivext: CShellExtension::CopyCallback() Comparing filename\n");
        if (std::strcmp(last, "kivodrop") != 0) {
            Trace("kivext: CShellExtension::CopyCallback() Returning IDOK\n");
            return IDYES;
        }
        // A line break in the destination would make a drop file that
        // reads as another path: refuse without one.
        if (pszSrcFile && *pszSrcFile && !std::strpbrk(dest, "\r\n")) {
            try {
                WriteDropFile(pszSrcFile, dest);
            } catch (const std::bad_alloc&) {
            }
        }
        Trace("kivext: CShellExtension::CopyCallback() Returning IDCANCEL\n");
        return IDCANCEL;
    }

private:
    ULONG m_refs = 1;
};

class CClassFactory final : public IClassFactory {
public:
    CClassFactory() {
        Trace("kivext: CClassFactory::CClassFactory()\n");
        ++g_objectCount;
    }
    ~CClassFactory() {
        Trace("kivext: CClassFactory::~CClassFactory()\n");
        --g_objectCount;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        Trace("kivext: CClassFactory::QueryInterface()\n");
        if (!ppv) return E_NOINTERFACE;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            ++m_refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        Trace("kivext: CClassFactory::AddRef()\n");
        return ++m_refs;
    }
    ULONG Release() override {
        Trace("kivext: CClassFactory::Release()\n");
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        Trace("kivext: CClassFactory::CreateInstance()\n");
        if (ppv) *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* hook = new (std::nothrow) CShellExtension;
        if (!hook) return E_OUTOFMEMORY;
        HRESULT hr = hook->QueryInterface(riid, ppv);
        hook->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override {
        Trace("kivext: CClassFactory::LockServer()\n");
        return E_NOTIMPL;
    }

private:
    ULONG m_refs = 1;
};

}  // namespace

KIVOEXT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    Trace("kivext: DllGetClassObject()\n");
    if (!ppv) return E_NOINTERFACE;
    *ppv = nullptr;
    if (!IsEqualGUID(rclsid, CLSID_KivoCopyHook)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CClassFactory;
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

KIVOEXT_EXPORT HRESULT DllCanUnloadNow() {
    Trace("kivext: DllCanUnloadNow()\n");
    return g_objectCount.load() == 0 ? S_OK : S_FALSE;
}

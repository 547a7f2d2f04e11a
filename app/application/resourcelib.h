// The optional resource library libkivores.so beside the program. When its
// version record qualifies it is loaded, and the strings it supplies replace
// the program's own under the same ids.
//
// The library exports kivores_strings, returning its table of count
// entries, which stays valid while the library is loaded.
#pragma once

#include <cstddef>

#include "cstring.h"
#include "strtable.h"
#include "wintypes.h"

// What the library defines; the program finds it with dlsym.
extern "C" const StringResource* kivores_strings(size_t* count);
using KivoresStringsFunction = decltype(&kivores_strings);
inline constexpr LPCTSTR kResourceLibraryName = "libkivores.so";
inline constexpr LPCTSTR kResourceStringsEntry = "kivores_strings";

// Version 1.0 with a build number of at least 20.
bool IsAcceptedResourceVersion(int major, int minor, int build);

class CResourceLibrary {
public:
    CResourceLibrary() = default;
    ~CResourceLibrary() { Unload(); }
    CResourceLibrary(const CResourceLibrary&) = delete;
    CResourceLibrary& operator=(const CResourceLibrary&) = delete;

    // Loads folder + kResourceLibraryName (folder ends in "/"; by default the
    // program's folder) when its version is accepted and it has the strings
    // entry, and registers its strings. FALSE, with nothing changed and
    // nothing reported, otherwise.
    BOOL Load();
    BOOL Load(const CString& folder);
    // Frees the library. The strings it supplied stay in use: they were
    // copied when it was loaded.
    void Unload();

    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

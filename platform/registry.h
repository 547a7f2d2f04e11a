// The registry store: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT in one SQLite file per user, behind the Win32 calls.
//
// The file is $CORVANE_REGISTRY when set, else
// $XDG_CONFIG_HOME/corvane/registry.db (~/.config/corvane/registry.db); it is
// opened on first use and again whenever CORVANE_REGISTRY changes. Missing
// folders are made 0700, the file is kept 0600. Every write is one
// transaction (unless in a RegWriteBatch), so several processes may use the
// store at once.
//
// Key and value names ignore ASCII case and keep the case they were made
// with; "\" separates key names; enumeration is by name, ignoring case.
// Value data are kept as exact bytes with their type. Handles may be used
// from several threads at once.
#pragma once

#include <functional>

#include "cstring.h"
#include "wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

namespace registry_detail {
extern HKEY__ rootCurrentUser;
extern HKEY__ rootLocalMachine;
extern HKEY__ rootClassesRoot;
}  // namespace registry_detail

// Predefined roots: always open; closing them does nothing.
inline constexpr HKEY HKEY_CURRENT_USER = &registry_detail::rootCurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = &registry_detail::rootLocalMachine;
inline constexpr HKEY HKEY_CLASSES_ROOT = &registry_detail::rootClassesRoot;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights are accepted and not enforced.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Largest value the store accepts; a bigger one is refused with
// ERROR_INVALID_PARAMETER.
constexpr DWORD kRegMaxValueBytes = 1u << 20;
// Longest key name component and value name, in bytes.
constexpr size_t kRegMaxKeyName = 255;
constexpr size_t kRegMaxValueName = 16383;

// A NULL or empty subKey opens the same key again.
LONG RegOpenKeyEx(HKEY key, LPCTSTR subKey, DWORD options, REGSAM sam, HKEY* result);
// Creates every missing level in one transaction.
LONG RegCreateKeyEx(HKEY key, LPCTSTR subKey, DWORD reserved, LPTSTR cls, DWORD options, REGSAM sam,
                    void* security, HKEY* result, DWORD* disposition);
// A NULL or empty name is the key's default value. NULL data asks for the
// size only; a buffer too small gives ERROR_MORE_DATA and the size needed.
LONG RegQueryValueEx(HKEY key, LPCTSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegSetValueEx(HKEY key, LPCTSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
// cchName holds the buffer's size on entry (NUL included) and the name's
// length on return; a buffer too small gives ERROR_MORE_DATA with *cchName
// set to the size needed, NUL included. Classes are always empty; lastWrite
// is not filled in.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPTSTR name, DWORD* cchName, DWORD* reserved, LPTSTR cls,
                  DWORD* cchClass, void* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, LPTSTR name, DWORD* cchName, DWORD* reserved, DWORD* type,
                  BYTE* data, DWORD* cbData);
// Refuses a key that has subkeys (ERROR_ACCESS_DENIED), as on Windows NT.
// An empty subKey deletes the key itself; roots cannot be deleted.
LONG RegDeleteKey(HKEY key, LPCTSTR subKey);
LONG RegDeleteValue(HKEY key, LPCTSTR name);
LONG RegCloseKey(HKEY key);

// Test seam: while the hook returns true for a write ("RegSetValueEx",
// "RegCreateKeyEx", "RegDeleteKey", "RegDeleteValue"; name is the value
// name or subkey), that write fails with ERROR_CANTWRITE and changes
// nothing. An empty function removes the hook.
using RegWriteFailureHook = std::function<bool(const char* op, HKEY key, LPCTSTR name)>;
void RegSetWriteFailureHook(RegWriteFailureHook hook);

// Many writes of the calling thread as one transaction, for speed: while
// the batch is open, that thread's reads and writes run in one write
// transaction (each write still succeeds or fails alone, changing nothing
// when it fails), other threads' registry calls wait for the batch to end
// and other processes wait as for any write. Commit keeps the batch's writes
// and is false when none of them is kept (the store failed, or closed or
// lost the transaction); destroying an uncommitted batch rolls it back.
// Handles opened in a batch that is not kept are invalid. A batch that
// cannot begin (the store does not open or lock, or the thread holds one
// already) leaves every call to run on its own and commits as true.
class RegWriteBatch {
public:
    RegWriteBatch();
    ~RegWriteBatch();
    RegWriteBatch(const RegWriteBatch&) = delete;
    RegWriteBatch& operator=(const RegWriteBatch&) = delete;

    bool Commit();

private:
    bool m_active;
};

// Closes the store's file; the next call opens it again. Open handles stay
// valid only if the same file is opened again.
void RegCloseStore();

// The framework's profile calls, on HKEY_CURRENT_USER\<kAppRegistryPath>\<section>.
// Reads never create keys and give the default for a missing value or one of
// another type.
constexpr LPCTSTR kAppRegistryPath = "Software\\Corvane\\Corvane";

UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
// A NULL value deletes the entry; a NULL entry deletes the section's key.
BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
// Both create what is missing; the caller closes the key. NULL on failure.
HKEY GetAppRegistryKey();
HKEY GetSectionKey(LPCTSTR section);

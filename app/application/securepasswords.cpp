#include "securepasswords.h"

#include <array>
#include <cstring>

#include "conprofile.h"
#include "reghelpers.h"
#include "registry.h"
#include "settings.h"

namespace {

constexpr DWORD kNameBuffer = 1025;      // names up to 1024 characters
constexpr DWORD kPasswordBuffer = 1024;  // bytes

UniqueRegKey CreateChild(HKEY parent, LPCTSTR name) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return UniqueRegKey(key);
}

DWORD ReadDword(HKEY key, LPCTSTR name) {
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return 0;
    return value;
}

CString ReadPassword(HKEY key) {
    std::array<char, kPasswordBuffer> buffer{};
    DWORD type = REG_NONE, size = kPasswordBuffer;
    if (RegQueryValueEx(key, "Password", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return CString();
    return CString(std::string(buffer.data(), strnlen(buffer.data(), size)));
}

void SecureProfile(HKEY profiles, LPCTSTR name) {
    UniqueRegKey key = CreateChild(profiles, name);
    if (!key) return;
    if (ReadDword(key.get(), "AnonLogin") == 0) {
        CString password = ReadPassword(key.get());
        if (!password.IsEmpty()) {
            CString stored = EncodePassword(password);
            if (RegSetValueEx(key.get(), "Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                              static_cast<DWORD>(stored.GetLength() + 1)) != ERROR_SUCCESS)
                return;  // the clear text stays until the next try
        }
    }
    RegDeleteValue(key.get(), "Password");
}

}  // namespace

BOOL SecureStoredPasswords() {
    UniqueRegKey software = CreateChild(HKEY_CURRENT_USER, "Software");
    if (!software) return FALSE;
    UniqueRegKey corvane = CreateChild(software.get(), "Corvane");
    software.reset();
    if (!corvane) return FALSE;
    UniqueRegKey profiles = CreateChild(corvane.get(), "Profiles");
    corvane.reset();
    if (!profiles) return FALSE;

    std::array<char, kNameBuffer> name{};
    for (DWORD index = 0;; ++index) {
        DWORD cch = kNameBuffer;
        LONG r = RegEnumKeyEx(profiles.get(), index, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return FALSE;
        SecureProfile(profiles.get(), name.data());
    }
    profiles.reset();
    WriteSetting(settings::kSecure, 1);
    return TRUE;
}

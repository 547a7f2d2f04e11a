// Every setting's section, key and default, defined once. The value is still
// read where it is used, through ReadSetting.
#pragma once

#include "cstring.h"
#include "registry.h"

struct IntSetting {
    const char* section;
    const char* key;
    int defaultValue;
};

struct TextSetting {
    const char* section;
    const char* key;
    const char* defaultValue;
};

namespace settings {
inline constexpr IntSetting kConnectTimeout{"Settings", "ConnectTimeout", 90};  // seconds
}  // namespace settings

inline UINT ReadSetting(const IntSetting& s) { return GetProfileInt(s.section, s.key, s.defaultValue); }
inline CString ReadSetting(const TextSetting& s) { return GetProfileString(s.section, s.key, s.defaultValue); }
inline BOOL WriteSetting(const IntSetting& s, int value) { return WriteProfileInt(s.section, s.key, value); }
inline BOOL WriteSetting(const TextSetting& s, LPCTSTR value) { return WriteProfileString(s.section, s.key, value); }

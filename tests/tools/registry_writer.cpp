// Writes many values into one registry key, for the two-process test.
// Usage: registry_writer KEY PREFIX COUNT
// Waits until its standard input is closed (the start signal), then writes
// PREFIX-0 .. PREFIX-(COUNT-1) as REG_DWORD i under HKEY_CURRENT_USER\KEY,
// each its own write. Exits 0 when every write succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: registry_writer KEY PREFIX COUNT\n");
        return 2;
    }
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    HKEY key = nullptr;
    LONG r = RegCreateKeyEx(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) {
        std::fprintf(stderr, "registry_writer: create %s: %ld\n", argv[1], static_cast<long>(r));
        return 1;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        std::string name = std::string(argv[2]) + "-" + std::to_string(i);
        auto value = static_cast<DWORD>(i);
        r = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        if (r != ERROR_SUCCESS) {
            std::fprintf(stderr, "registry_writer: set %s: %ld\n", name.c_str(), static_cast<long>(r));
            return 1;
        }
    }
    RegCloseKey(key);
    return 0;
}

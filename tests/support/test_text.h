// Small helpers of the tests: bytes as hex text, and an environment variable
// (time zone included) set for one test.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <optional>
#include <string>

#include "datetime.h"

// "01 AB " for the bytes 0x01 0xAB.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Sets an environment variable for one test; TZ changes take effect at once,
// and the test clock is reset at the end.
class ScopedTimeEnv {
public:
    ScopedTimeEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name)) m_old = old;
        setenv(name, value, 1);
        tzset();
    }
    ~ScopedTimeEnv() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
        tzset();
        ResetCurrentTimeForTesting();
    }
    ScopedTimeEnv(const ScopedTimeEnv&) = delete;
    ScopedTimeEnv& operator=(const ScopedTimeEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Reading the FTP log in tests: drain g_logQueue and look for lines.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "logqueue.h"

inline std::vector<std::string> DrainLog() {
    std::vector<std::string> lines;
    CString s;
    while (g_logQueue.Pop(s)) lines.push_back(s.str());
    return lines;
}

// The commands in a drained log (reply lines begin with a digit).
inline std::vector<std::string> Commands(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& l : log)
        if (!l.empty() && !std::isdigit(static_cast<unsigned char>(l[0])) && l.back() == '\n') out.push_back(l);
    return out;
}

inline bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

inline bool AnyHolds(const std::vector<std::string>& v, const std::string& part) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

inline bool AnyBegins(const std::vector<std::string>& v, const std::string& start) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

/*
 * Works on path and name strings alone, without touching disk or server. LinkTargetFolder passes
 * the link's own parent folder to NormalizeRemoteFolder as the base for relative targets; the
 * other functions stand alone.
 */
#include "safenames.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ftpitem.h"

CString JoinLocalPath(const CString& folder, const CString& name) {
    if (folder.IsEmpty() || folder.Right(1) == "/") return folder + name;
    return folder + "/" + name;
}

CString NormalizeRemoteFolder(const CString& path, const CString& base) {
    const std::string p = path.str();
    // With base "/a/b/" and path "../c" this is "/a/b//../c". The doubled slash yields an empty
    // step, which is skipped, ".." removes b, and the result is "/a/c/".
    std::string whole = !p.empty() && p[0] == '/' ? p : base.str() + "/" + p;
    std::vector<std::string> steps;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        const std::string step = whole.substr(at, slash - at);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = slash + 1;
    }
    std::string out = "/";
    for (const auto& step : steps) out += step + "/";
    return CString(out);
}

CString LinkTargetFolder(const CFTPItem& item) {
    if (!item.IsLink()) return CString();
    const CString target = item.GetLinkTarget();
    if (target.IsEmpty()) return CString();
    const CString full = item.GetFullPath();
    const int slash = full.ReverseFind('/');
    const CString parent = slash >= 0 ? full.Left(slash + 1) : CString("/");
    return NormalizeRemoteFolder(target, parent);
}

BOOL IsShortFormName(const CString& name) {
    const std::string n = name.str();
    const size_t dot = n.find('.');
    const std::string base = n.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return FALSE;
    // "abc." is refused here. In "a.b.c" the split is at the first dot, so ext is "b.c" and fails
    // on its dot.
    if (dot != std::string::npos && ext.empty()) return FALSE;
    auto allowed = [](const std::string& part) {
        // strchr also matches the terminating zero, so a zero byte needs its own test to be
        // refused.
        for (unsigned char c : part)
            if (!std::isalnum(c) && (!c || !std::strchr("!#$%&'()-@^_`{}~", c))) return false;
        return true;
    };
    return allowed(base) && allowed(ext) ? TRUE : FALSE;
}

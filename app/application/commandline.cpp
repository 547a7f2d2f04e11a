#include "commandline.h"

#include <algorithm>
#include <string>

#include "msgbox.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_INVALID_URL = 61602;

bool StartsWithNoCase(const CString& text, LPCTSTR prefix) {
    CString head = text.Left(CString(prefix).GetLength());
    return head.CompareNoCase(prefix) == 0;
}

// A port of 1 to 65535 after the host, or after a bracketed IPv6 literal,
// leaves the host text; anything else after the ":" stays part of it.
void SplitPort(FtpUrlParts& out) {
    const std::string& host = out.host.str();
    size_t colon = std::string::npos;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':') colon = close + 1;
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        colon = host.find(':');
    }
    if (colon == std::string::npos || colon == 0) return;
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const int port = std::stoi(digits);
    if (port < 1 || port > 65535) return;
    out.port = static_cast<UINT>(port);
    out.host = CString(host.substr(0, colon));
}

// rest is the URL without its scheme.
void SplitUrlRest(CString rest, FtpUrlParts& out) {
    // The user information ends at the last "@" before the path, so that
    // an "@" in a file name stays in the path.
    int firstSlash = rest.Find('/');
    CString authority = firstSlash < 0 ? rest : rest.Left(firstSlash);
    int at = authority.ReverseFind('@');
    if (at >= 0) {
        CString userInfo = rest.Left(at);
        rest = rest.Mid(at + 1);
        out.hasUserInfo = true;
        int colon = userInfo.ReverseFind(':');
        if (colon >= 0) {
            out.user = userInfo.Left(colon);
            out.password = userInfo.Mid(colon + 1);
            out.hasPassword = true;
        } else {
            out.user = userInfo;
        }
    }
    int slash = rest.Find('/');
    out.host = slash < 0 ? rest : rest.Left(slash);
    out.path = slash < 0 ? CString() : rest.Mid(slash);
    SplitPort(out);
}

void ParseUrl(const CString& rest, ParsedCommandLine& out) {
    FtpUrlParts parts;
    SplitUrlRest(rest, parts);
    out.user = parts.user;
    out.password = parts.password;
    out.hasUserInfo = parts.hasUserInfo;
    out.hasPassword = parts.hasPassword;
    out.host = parts.host;
    out.port = parts.port;
    if (out.host.IsEmpty()) {
        out.kind = CommandLineKind::InvalidUrl;
        return;
    }
    out.kind = CommandLineKind::Url;

    CString path = parts.path;
    int last = path.ReverseFind('/');
    if (!path.IsEmpty() && path.Right(1) != "/" && last >= 0) {
        out.fetchFile = path.Mid(last + 1);
        path = path.Left(last);
    }
    if (path.Right(1) == "/") path = path.Left(path.GetLength() - 1);
    out.initialFolder = path;
}

void ParseShortcut(const CString& rest, ParsedCommandLine& out) {
    out.kind = CommandLineKind::Shortcut;
    int bang = rest.ReverseFind('!');
    // The last "!" divides, so "a!b!/pub" is profile "a!b" in "/pub". A "!" in first place has no
    // name before it, and the whole text is then the name.
    if (bang > 0) {
        out.profileName = rest.Left(bang);
        out.profilePath = rest.Mid(bang + 1);
    } else {
        out.profileName = rest;
    }
}

}  // namespace

bool IsUninstallCommand(const CString& line) {
    CString upper = line;
    upper.MakeUpper();
    return upper == "/UNINSTALL";
}

bool SplitFtpUrl(const CString& text, FtpUrlParts& parts) {
    if (!StartsWithNoCase(text, "ftp://")) return false;
    // SplitUrlRest sets the user fields only when there is an "@", so values from an earlier split
    // must be cleared first.
    parts = FtpUrlParts();
    SplitUrlRest(text.Mid(6), parts);
    return true;
}

ParsedCommandLine ParseCommandLine(const CString& line) {
    ParsedCommandLine out;
    if (StartsWithNoCase(line, "ftp://")) ParseUrl(line.Mid(6), out);
    else if (line.Left(2) == "//") ParseShortcut(line.Mid(2), out);
    return out;
}

std::optional<CConProfile> ProfileForCommandLine(const ParsedCommandLine& parsed) {
    if (parsed.kind == CommandLineKind::Url) {
        CConProfile profile(parsed.host);
        if (!profile.FindByHost()) {
            profile.m_strHost = parsed.host;
            profile.m_strLogin = parsed.user;
            profile.m_strPassword = parsed.hasPassword ? parsed.password : AnonymousPassword();
            profile.m_bAnonLogin = TRUE;
        }
        if (parsed.port != 0) profile.m_nPort = parsed.port;
        profile.m_strInitialPath = parsed.initialFolder;
        profile.m_strFetchFile = parsed.fetchFile;
        return profile;
    }
    if (parsed.kind == CommandLineKind::Shortcut) {
        CConProfile profile(parsed.profileName);
        profile.Load();
        if (!parsed.profilePath.IsEmpty()) profile.m_strInitialPath = parsed.profilePath;
        return profile;
    }
    return std::nullopt;
}

void ReportInvalidUrl() { EngineMessageBox(LoadStringText(IDS_INVALID_URL), MB_ICONSTOP); }

CString MakeShortcutArgument(LPCTSTR profileName, LPCTSTR folder) {
    CString name(profileName), path(folder);
    CString arg;
    // Without the closing "!", a profile named "a!b" would be read back as profile "a" in folder
    // "b".
    if (!path.IsEmpty()) arg.Format("//%s!%s", name, path);
    else if (name.Find('!') >= 0) arg.Format("//%s!", name);
    else arg.Format("//%s", name);
    return arg;
}

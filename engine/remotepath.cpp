#include "remotepath.h"

#include "ftpcontrol.h"

namespace {

bool EndsWithSlash(const CString& s) { return !s.IsEmpty() && s[s.GetLength() - 1] == '/'; }

CString WithTrailingSlash(const CString& s) { return EndsWithSlash(s) ? s : s + "/"; }

// The quoted string of RFC 959 from the first quote on: a doubled quote
// inside stands for one quote, the first single quote closes it. FALSE when
// there is no opening or no closing quote.
bool TakeQuoted(const CString& text, CString& out) {
    const std::string& s = text.str();
    size_t i = s.find('"');
    if (i == std::string::npos) return false;
    std::string path;
    for (++i; i < s.size(); ++i) {
        if (s[i] != '"') {
            path += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
            path += '"';
            ++i;
        } else {
            out = CString(path);
            return true;
        }
    }
    return false;
}

// VMS servers quote the folder too; one that does not gives it as the
// first word (a VMS folder holds no blank).
bool TakeVmsFolderText(const CString& text, CString& out) {
    if (text.Find('"') >= 0) return TakeQuoted(text, out);
    out = text.SpanExcluding(" \r\n");
    return !out.IsEmpty();
}

// DEVICE:[DIR.SUB] -> DEVICE:/DIR/SUB/; [000000] is the root folder.
bool ParseVmsFolder(const CString& text, PwdFolder& result) {
    const int colon = text.Find(':');
    const CString device = colon >= 0 ? text.Left(colon + 1) : CString();
    const CString part = colon >= 0 ? text.Mid(colon + 1) : text;
    const int close = part.Find(']');
    if (part.IsEmpty() || part[0] != '[' || close < 0) return false;
    CString dirs = part.Mid(1, close - 1);
    if (dirs == "000000") dirs.Empty();
    dirs.Replace('.', '/');
    result.vmsDevice = device;
    result.folder = device + WithTrailingSlash("/" + dirs);
    return true;
}

}  // namespace

bool IsVmsServer(int serverType) { return serverType == SERVER_VMS_MULTINET || serverType == SERVER_VMS_VAX; }

PwdFolder ParsePwdReply(const CString& text, int serverType) {
    PwdFolder result;
    CString path;
    if (IsVmsServer(serverType)) {
        if (TakeVmsFolderText(text, path)) ParseVmsFolder(path, result);
        return result;
    }
    // A reply without a quoted folder (or with an empty one) names none.
    if (!TakeQuoted(text, path) || path.IsEmpty()) return result;
    if (serverType == SERVER_WINDOWS_NT) path.Replace('\\', '/');
    result.folder = WithTrailingSlash(path);
    return result;
}

CString ToVmsPath(const CString& path, const CString& vmsDevice) {
    const int colon = path.Find(':');
    CString device = colon >= 0 ? path.Left(colon + 1) : CString();
    const CString rest = colon >= 0 ? path.Mid(colon + 1) : path;
    if (device.IsEmpty()) device = vmsDevice;
    const int last = rest.ReverseFind('/');
    if (last < 0) return device + rest;
    CString dirs = rest.Left(last);
    const CString name = rest.Mid(last + 1);
    // A path that does not begin with "/" is relative: [.DIR]NAME.
    const bool relative = dirs.IsEmpty() ? false : dirs[0] != '/';
    if (!relative && !dirs.IsEmpty()) dirs = dirs.Mid(1);
    dirs.Replace('/', '.');
    if (!relative && dirs.IsEmpty()) dirs = "000000";
    return device + "[" + (relative ? "." : "") + dirs + "]" + name;
}

CString ResolvePath(const CString& path, const CString& base, const CString& vmsDevice) {
    const int tilde = path.Find('~');
    if (tilde >= 0) return path.Mid(tilde);
    if (path.Find(':') >= 0) return path;
    if (!path.IsEmpty() && path[0] == '/') return vmsDevice + path;
    return WithTrailingSlash(base) + path;
}

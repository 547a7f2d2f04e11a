// The folder and file commands of CFTPControlSocket: CWD, PWD, MKD, RMD,
// RNFR/RNTO, DELE and TYPE. Each follows the command pattern of
// ftpcontrol.cpp (SendCommand refuses CR, LF and NUL; Transact logs the
// command and its reply) and applies the "421" rule to a reply it does not
// accept. On VMS servers paths go out in the bracket form.
#include "ftpcontrol.h"
#include "logqueue.h"
#include "remotepath.h"
#include "strtable.h"

namespace {

bool EndsWithSlash(const CString& s) { return !s.IsEmpty() && s[s.GetLength() - 1] == '/'; }

// RFC 959 answers CDUP with 200; many servers send 250. Any 2xx will do.
bool IsCompletion(const CString& reply) { return !reply.IsEmpty() && reply[0] == '2'; }

}  // namespace

CString CFTPControlSocket::ToVmsPath(const CString& path) const { return ::ToVmsPath(path, m_strVmsDevice); }

CString CFTPControlSocket::ResolvePath(const CString& path, const CString& base) const {
    return ::ResolvePath(path, base, m_strVmsDevice);
}

BOOL CFTPControlSocket::ChangeDir(const CString& path) {
    ResetEvent(m_hAbortEvent);
    // "" would match an unknown current folder; it names no folder at all.
    if (path.IsEmpty()) return FALSE;
    if (path == m_strCurrentDir) return TRUE;
    m_bBusy = TRUE;
    // A folder always goes out as the bracket form without a file name.
    const CString arg = IsVmsServer(m_nServerType) ? ToVmsPath(EndsWithSlash(path) ? path : path + "/") : path;
    const CString reply = Transact("CWD", arg);
    m_bBusy = FALSE;
    if (ReplyCodeIs(reply, "250")) {
        m_strCurrentDir = path;
        return TRUE;
    }
    ApplyLostRule(reply);
    return FALSE;
}

CString CFTPControlSocket::GetCurrentDir() {
    ResetEvent(m_hAbortEvent);
    if (!SendCommand("PWD", CString())) return CString();
    const CString reply = ReadReply(TRUE);
    m_strCurrentDir.Empty();
    if (!ReplyCodeIs(reply, "257")) {
        ApplyLostRule(reply);
        return CString();
    }
    const PwdFolder pwd = ParsePwdReply(reply.Mid(4), m_nServerType);
    if (IsVmsServer(m_nServerType) && !pwd.folder.IsEmpty()) m_strVmsDevice = pwd.vmsDevice;
    m_strCurrentDir = pwd.folder;
    return m_strCurrentDir;
}

BOOL CFTPControlSocket::MakeDir(const CString& path) {
    ResetEvent(m_hAbortEvent);
    m_bBusy = TRUE;
    const CString reply = Transact("MKD", path);
    m_bBusy = FALSE;
    if (ReplyCodeIs(reply, "257")) return TRUE;
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::RemoveDir(const CString& path) {
    ResetEvent(m_hAbortEvent);
    const CString arg = IsVmsServer(m_nServerType) ? ToVmsPath(path) : path;
    if (!CheckSendable(arg)) return FALSE;  // before any CDUP goes out
    // A server may refuse to remove the folder it is in: leave it first.
    if ((EndsWithSlash(path) ? path : path + "/") == m_strCurrentDir) {
        const CString up = Transact("CDUP");
        if (!IsCompletion(up)) {
            ApplyLostRule(up);
            return FALSE;
        }
        m_strCurrentDir.Empty();  // the parent has to be asked for
    }
    const CString reply = Transact("RMD", arg);
    if (ReplyCodeIs(reply, "250")) return TRUE;
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::Rename(const CString& oldPath, const CString& newPath) {
    ResetEvent(m_hAbortEvent);
    const bool vms = IsVmsServer(m_nServerType);
    const CString from = vms ? ToVmsPath(oldPath) : oldPath;
    const CString to = vms ? ToVmsPath(newPath) : newPath;
    // Both names are checked before RNFR, so a refused RNTO never leaves
    // the server waiting for one.
    if (!CheckSendable(to)) return FALSE;
    CString reply = Transact("RNFR", from);
    if (ReplyCodeIs(reply, "350")) {
        reply = Transact("RNTO", to);
        if (ReplyCodeIs(reply, "250")) return TRUE;
    }
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::RemoveFile(const CString& path) {
    ResetEvent(m_hAbortEvent);
    const CString reply = Transact("DELE", IsVmsServer(m_nServerType) ? ToVmsPath(path) : path);
    if (ReplyCodeIs(reply, "250")) return TRUE;
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::SetType(char type) {
    if (m_cType == type) return TRUE;
    // Unknown until the server accepts it.
    m_cType = 0;
    const CString reply = Transact("TYPE", CString(type));
    if (ReplyCodeIs(reply, "200")) {
        m_cType = type;
        return TRUE;
    }
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::SetBinaryType() { return SetType('I'); }

BOOL CFTPControlSocket::SetAsciiType() { return SetType('A'); }

#include "ftpcontrol.h"

#include <algorithm>

#include "logqueue.h"
#include "msgqueue.h"
#include "pump.h"
#include "resolverwnd.h"
#include "settings.h"
#include "strtable.h"

namespace {
constexpr UINT IDS_CONNECTION_CLOSED = 61645;
constexpr UINT IDS_CONNECTION_ESTABLISHED = 61646;
constexpr UINT IDS_CONNECT_TIMED_OUT = 61655;
constexpr UINT IDS_REPLY_TOO_LONG = 62000;
constexpr UINT IDS_COMMAND_REFUSED = 62001;

constexpr DWORD kWaitSlice = 100;  // longest single block inside a wait, in ms
constexpr int kReceiveBlock = 16384;

// Telnet: Interpret As Command, Interrupt Process, Data Mark.
constexpr unsigned char kIac = 0xFF;
constexpr unsigned char kIp = 0xF4;
constexpr unsigned char kDm = 0xF2;

bool Signalled(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

bool HoldsLineBreakOrNul(const CString& s) { return s.FindOneOf("\r\n") >= 0 || s.str().find('\0') != std::string::npos; }

// PASS and ACCT are logged without their argument.
bool IsSecretVerb(const CString& verb) { return verb.CompareNoCase("PASS") == 0 || verb.CompareNoCase("ACCT") == 0; }

bool IsPreliminary(const CString& reply) { return !reply.IsEmpty() && reply[0] == '1'; }

void Log(LPCTSTR text) { g_logQueue.Push(text); }
void LogString(UINT id) { g_logQueue.Push(LoadStringText(id)); }
}  // namespace

int ParseSystReply(const CString& text) {
    CString t = text;
    t.TrimRight();
    static const struct {
        const char* prefix;
        int type;
    } kPrefixes[] = {
        {"MACOS", SERVER_MACOS},
        {"VMS MultiNet", SERVER_VMS_MULTINET},
        {"VMS VAX/VMS", SERVER_VMS_VAX},
        {"UNIX Type: L8 (afs-@sys: sun4m_54)", SERVER_UNIX_AFS},
        {"UNIX Type: L8 Version: SVR4", SERVER_UNIX_SVR4},
        {"UNKNOWN Type: L8", SERVER_UNKNOWN_L8},
        {"OS/MVS", SERVER_OS_MVS},
    };
    for (const auto& p : kPrefixes)
        if (t.str().rfind(p.prefix, 0) == 0) return p.type;
    int blank = t.Find(' ');
    CString word = blank > 0 ? t.Left(blank) : t;
    return word == "Windows_NT" ? SERVER_WINDOWS_NT : SERVER_OTHER;
}

CFTPControlSocket::CFTPControlSocket(HANDLE hStopEvent, BOOL bPassive)
    : m_nTimeout(std::clamp<UINT>(ReadSetting(settings::kConnectTimeout), 1, 9999) * 1000u),
      m_bPassive(bPassive),
      m_hAbortEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hStopEvent(hStopEvent) {}

CFTPControlSocket::~CFTPControlSocket() {
    Close();
    CloseHandle(m_hAbortEvent);
}

BOOL CFTPControlSocket::AbortOrStopSignalled() const { return Signalled(m_hAbortEvent) || Signalled(m_hStopEvent); }

BOOL CFTPControlSocket::TimedOut(DWORD start) const { return GetTickCount() - start > m_nTimeout; }

void CFTPControlSocket::WaitForActivity(DWORD ms, bool forSocket) {
    HANDLE events[2];
    DWORD n = 0;
    if (m_hAbortEvent) events[n++] = m_hAbortEvent;
    if (m_hStopEvent) events[n++] = m_hStopEvent;
    pollfd fd{m_hSocket, POLLIN, 0};
    const bool withFd = forSocket && m_hSocket != INVALID_SOCKET;
    MsgWaitForMultipleObjects(n, events, FALSE, std::min(ms, kWaitSlice), TRUE, withFd ? &fd : nullptr, withFd ? 1 : 0);
    PumpMessages(0);
}

// --- Sending ---------------------------------------------------------------

BOOL CFTPControlSocket::SendLine(const CString& line, const CString& logText, BOOL log, bool inStep) {
    // Nothing goes out on a connection already taken for lost, and nothing is
    // logged that was not sent.
    if (!m_bConnected) {
        // A 421 the server sent before it closed still tells why.
        TakeWaitingBytes();
        DropUnsolicited();
        return FALSE;
    }
    if (inStep && !GetInStep()) return FALSE;
    const int len = line.GetLength();
    const int sent = Send(line.c_str(), len);
    if (sent == len) {
        if (log) Log(logText);
        ++m_nOwedReplies;
        return TRUE;
    }
    // Part of a command went out: what follows could never be read right.
    if (sent > 0) m_bConnected = FALSE;
    return FALSE;
}

void CFTPControlSocket::MarkLost() {
    Close();
    m_bConnected = FALSE;
    m_strReplyBuffer.Empty();
    m_replyState = ReplyState{};
    m_nOwedReplies = 0;
}

void CFTPControlSocket::TakeWaitingBytes() {
    if (m_hSocket == INVALID_SOCKET) return;
    char buf[kReceiveBlock];
    for (;;) {
        const int n = Receive(buf, sizeof buf);
        if (n > 0) {
            m_strReplyBuffer.str().append(buf, static_cast<size_t>(n));
            if (static_cast<size_t>(m_strReplyBuffer.GetLength()) > kMaxReplyBytes) return;
            continue;
        }
        if (n == 0 || GetLastError() != WSAEWOULDBLOCK) m_bConnected = FALSE;
        return;
    }
}

BOOL CFTPControlSocket::DropUnsolicited() {
    CString line;
    while (CutReplyLine(m_strReplyBuffer, line)) {
        Log(line);
        const ReplyLine kind = ClassifyReplyLine(line, m_replyState);
        if (kind == ReplyLine::TooLong) {
            FailReply();
            return FALSE;
        }
        if (kind == ReplyLine::Final && ReplyCodeIs(line, "421")) {
            ApplyLostRule(line);
            return FALSE;
        }
    }
    return m_bConnected;
}

BOOL CFTPControlSocket::GetInStep() {
    if (m_nOwedReplies == 0) {
        // A reply that no command is waiting for answers none of ours: it is
        // dropped here, or the next command would take it for its own.
        TakeWaitingBytes();
        return m_strReplyBuffer.IsEmpty() ? m_bConnected : DropUnsolicited();
    }
    // An earlier wait ended without its reply, which may still come or never
    // will. A NOOP brings the stream back in step: everything before its
    // reply is dropped. When even that is not answered in time, the
    // connection is lost and the next command connects again.
    const DWORD start = GetTickCount();
    TakeWaitingBytes();
    if (!DropUnsolicited()) return FALSE;
    m_nOwedReplies = 0;
    if (!SendLine("NOOP\r\n", "NOOP\r\n", TRUE, false)) {
        MarkLost();
        m_bLost = TRUE;
        return FALSE;
    }
    for (;;) {
        const CString reply = ReadOneReply(TRUE, start);
        if (reply.IsEmpty() || ReplyCodeIs(reply, "421")) break;
        if (ReplyCodeIs(reply, "200")) {
            m_nOwedReplies = 0;
            return TRUE;
        }
    }
    if (AbortOrStopSignalled()) return FALSE;  // the user's; the NOOP is still owed
    MarkLost();
    m_bLost = TRUE;
    return FALSE;
}

BOOL CFTPControlSocket::CheckSendable(const CString& text) {
    if (!HoldsLineBreakOrNul(text)) return TRUE;
    LogString(IDS_COMMAND_REFUSED);
    return FALSE;
}

BOOL CFTPControlSocket::SendCommand(const CString& verb, const CString& arg, BOOL log, bool inStep) {
    if (!CheckSendable(verb) || !CheckSendable(arg)) return FALSE;
    const CString line = arg.IsEmpty() && !IsSecretVerb(verb) ? verb + "\r\n" : verb + " " + arg + "\r\n";
    return SendLine(line, IsSecretVerb(verb) ? verb + "\r\n" : line, log, inStep);
}

CString CFTPControlSocket::Transact(const CString& verb, const CString& arg) {
    if (!SendCommand(verb, arg)) return CString();
    return ReadReply(TRUE);
}

void CFTPControlSocket::ApplyLostRule(const CString& reply) {
    if (ReplyCodeIs(reply, "421")) {
        m_bLost = TRUE;
        m_bConnected = FALSE;
    }
}

// --- Replies ---------------------------------------------------------------

CString CFTPControlSocket::FailReply() {
    // The stream cannot be brought back in step: the connection is lost.
    LogString(IDS_REPLY_TOO_LONG);
    m_strReplyBuffer.Empty();
    m_replyState = ReplyState{};
    m_bConnected = FALSE;
    return CString();
}

CString CFTPControlSocket::ReadOneReply(BOOL log, DWORD start) {
    for (;;) {
        CString line;
        while (CutReplyLine(m_strReplyBuffer, line)) {
            if (log) Log(line);
            const ReplyLine kind = ClassifyReplyLine(line, m_replyState);
            if (kind == ReplyLine::TooLong) return FailReply();
            if (kind == ReplyLine::Continuation) continue;
            if (!IsPreliminary(line)) m_nOwedReplies = std::max(0, m_nOwedReplies - 1);
            return line;
        }
        if (static_cast<size_t>(m_strReplyBuffer.GetLength()) > kMaxReplyLine) return FailReply();
        if (AbortOrStopSignalled()) {
            m_bBusy = FALSE;
            return CString();
        }
        char buf[kReceiveBlock];
        const int n = Receive(buf, sizeof buf);
        if (n == 0) {
            m_bConnected = FALSE;
            return CString();
        }
        if (n < 0) {
            if (GetLastError() != WSAEWOULDBLOCK) {
                m_bConnected = FALSE;
                return CString();
            }
            // The whole reply must come within the time-out: a server that
            // trickles bytes does not hold the wait open.
            if (TimedOut(start)) return CString();
            WaitForActivity(m_nTimeout - (GetTickCount() - start) + 1, true);
            continue;
        }
        m_strReplyBuffer.str().append(buf, static_cast<size_t>(n));
    }
}

CString CFTPControlSocket::ReadReply(BOOL log) {
    const DWORD start = GetTickCount();
    for (;;) {
        // Replies owed to earlier commands (whose wait ended without them)
        // come first; they are dropped here so no command takes them.
        const bool stale = m_nOwedReplies > 1;
        const CString reply = ReadOneReply(log, start);
        if (reply.IsEmpty() || !stale) return reply;
        ApplyLostRule(reply);
    }
}

// --- Connecting ------------------------------------------------------------

BOOL CFTPControlSocket::WaitForLookup(CResolverWnd& resolver, DWORD start, CString& address) {
    while (!resolver.GetLookupResult(address)) {
        if (AbortOrStopSignalled()) {
            resolver.CancelLookup();
            return FALSE;
        }
        if (TimedOut(start)) {
            LogString(IDS_CONNECT_TIMED_OUT);
            resolver.CancelLookup();
            return FALSE;
        }
        WaitForActivity(m_nTimeout, false);
    }
    return TRUE;
}

BOOL CFTPControlSocket::WaitForConnect(DWORD start) {
    while (!m_bConnected) {
        if (AbortOrStopSignalled()) return FALSE;
        if (TimedOut(start)) {
            LogString(IDS_CONNECT_TIMED_OUT);
            return FALSE;
        }
        WaitForActivity(m_nTimeout, false);
    }
    return TRUE;
}

BOOL CFTPControlSocket::ConnectToHost(LPCTSTR host, UINT port) {
    m_bBusy = TRUE;
    m_bLost = FALSE;
    ResetEvent(m_hAbortEvent);
    m_strVmsDevice.Empty();
    m_nServerType = SERVER_UNQUERIED;
    const DWORD start = GetTickCount();

    CString address;
    {
        CResolverWnd resolver;
        if (!resolver.CreateTarget()) {
            m_bBusy = FALSE;
            return FALSE;
        }
        resolver.StartLookup(host);
        const BOOL resolved = WaitForLookup(resolver, start, address);
        resolver.DestroyWindow();
        if (!resolved || address.IsEmpty()) {
            m_bBusy = FALSE;
            return FALSE;
        }
    }

    m_nConnectError = 0;
    if (Connect(address, port)) {
        m_bConnected = TRUE;
        LogString(IDS_CONNECTION_ESTABLISHED);
    } else if (GetLastError() != WSAEWOULDBLOCK || !WaitForConnect(start)) {
        m_bBusy = FALSE;
        return FALSE;
    }
    if (m_nConnectError != 0) {
        m_bConnected = FALSE;
        m_bBusy = FALSE;
        return FALSE;
    }
    m_strReplyBuffer.Empty();
    m_replyState = ReplyState{};
    m_nOwedReplies = 1;  // the greeting
    const CString reply = ReadReply(TRUE);
    m_bBusy = FALSE;
    return ReplyCodeIs(reply, "220");
}

BOOL CFTPControlSocket::SendOpen(LPCTSTR host, BOOL lowerCase) {
    m_bBusy = TRUE;
    m_bLost = FALSE;
    const CString reply = Transact(lowerCase ? "open" : "OPEN", host);
    m_bBusy = FALSE;
    return ReplyCodeIs(reply, "220");
}

BOOL CFTPControlSocket::Login(LPCTSTR user, LPCTSTR password) {
    ResetEvent(m_hAbortEvent);
    m_bBusy = TRUE;
    CString reply = Transact("USER", user);
    if (ReplyCodeIs(reply, "331")) reply = Transact("PASS", password);
    if (ReplyCodeIs(reply, "230")) {
        m_nServerType = GetServerType();
        m_bBusy = FALSE;
        return TRUE;
    }
    ApplyLostRule(reply);
    m_bBusy = FALSE;
    return FALSE;
}

int CFTPControlSocket::GetServerType() {
    ResetEvent(m_hAbortEvent);
    if (m_nServerType != SERVER_UNQUERIED) return m_nServerType;
    if (!SendCommand("SYST", CString())) return SERVER_OTHER;
    const CString reply = ReadReply(TRUE);
    m_strSystLine.Format("SYST=%s\r\n", reply);
    if (ReplyCodeIs(reply, "215") || ReplyCodeIs(reply, "200")) return ParseSystReply(reply.Mid(4));
    return SERVER_OTHER;
}

// --- Raw commands, keep-alive, abort ----------------------------------------

void CFTPControlSocket::SendRaw(LPCTSTR command) {
    m_strCurrentDir.Empty();
    const CString text = command ? command : "";
    // The verb as a server would read it: leading blanks and tabs skipped.
    CString rest = text;
    rest.TrimLeft(" \t");
    const int blank = rest.FindOneOf(" \t");
    const CString verb = blank >= 0 ? rest.Left(blank) : rest;
    if (!CheckSendable(text)) return;
    const CString line = text + "\r\n";
    if (SendLine(line, IsSecretVerb(verb) ? verb + "\r\n" : line, TRUE)) ReadReply(TRUE);
}

BOOL CFTPControlSocket::SendNoop() {
    // A reply is read only for a NOOP that went out.
    if (SendLine("NOOP\r\n", CString(), FALSE)) ReadReply(FALSE);
    return TRUE;
}

void CFTPControlSocket::Abort() { SetEvent(m_hAbortEvent); }

BOOL CFTPControlSocket::AbortTransfer() {
    ResetEvent(m_hAbortEvent);
    if (!m_bConnected) return FALSE;
    // RFC 959 4.1.3: Telnet IP, then the Synch (IAC in band, DM as the one
    // urgent byte: only the last byte of an urgent send is urgent), then ABOR.
    static const unsigned char kInterrupt[3] = {kIac, kIp, kIac};
    static const unsigned char kMark = kDm;
    if (Send(kInterrupt, sizeof kInterrupt) != sizeof kInterrupt || Send(&kMark, 1, MSG_OOB) != 1) {
        m_bConnected = FALSE;
        return FALSE;
    }
    // Servers answer a broken transfer and its ABOR with one reply or two,
    // of various codes; the reply to a NOOP sent behind them marks the end.
    if (!SendCommand("ABOR", CString(), TRUE, false) || !SendCommand("NOOP", CString(), TRUE, false)) return FALSE;
    const DWORD start = GetTickCount();
    for (;;) {
        const CString reply = ReadOneReply(TRUE, start);
        if (reply.IsEmpty()) break;
        if (ReplyCodeIs(reply, "200")) {
            m_nOwedReplies = 0;
            return TRUE;
        }
        PumpMessages(0);
    }
    // Stopped or cancelled: what is still owed is dropped before the next
    // command. Otherwise the server did not answer in time.
    if (AbortOrStopSignalled()) return TRUE;
    if (m_bConnected) MarkLost();
    return FALSE;
}

BOOL CFTPControlSocket::TestAndClearLost() {
    BOOL lost = m_bLost;
    m_bLost = FALSE;
    return lost;
}

// --- Notifications ---------------------------------------------------------

void CFTPControlSocket::OnConnect(int errorCode) {
    CAsyncSocket::OnConnect(errorCode);
    if (errorCode == 0) LogString(IDS_CONNECTION_ESTABLISHED);
    m_nConnectError = errorCode;
    m_bConnected = TRUE;
}

void CFTPControlSocket::OnClose(int errorCode) {
    CAsyncSocket::OnClose(errorCode);
    LogString(IDS_CONNECTION_CLOSED);
    m_bConnected = FALSE;
}

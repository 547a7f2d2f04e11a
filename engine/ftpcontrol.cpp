#include "ftpcontrol.h"

#include <algorithm>
#include <iterator>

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

// Lowers the time-out of the waits while it lives.
struct ShortWaits {
    ShortWaits(DWORD& timeout, DWORD limit) : timeout(timeout), saved(timeout) { timeout = std::min(timeout, limit); }
    ~ShortWaits() { timeout = saved; }
    DWORD& timeout;
    const DWORD saved;
};

bool HoldsLineBreakOrNul(const CString& s) { return s.FindOneOf("\r\n") >= 0 || s.str().find('\0') != std::string::npos; }

// PASS and ACCT are logged without their argument.
bool IsSecretVerb(const CString& verb) { return verb.CompareNoCase("PASS") == 0 || verb.CompareNoCase("ACCT") == 0; }

bool IsPreliminary(const CString& reply) { return !reply.IsEmpty() && reply[0] == '1'; }

// The verb of a command line, upper case: leading blanks skipped.
CString VerbOf(const CString& line) {
    CString verb = line;
    verb.TrimLeft(" \t");
    const int end = verb.FindOneOf(" \t\r\n");
    if (end >= 0) verb = verb.Left(end);
    verb.MakeUpper();
    return verb;
}

// Whether a reply to the verb may begin 200 ("" is the greeting). A 200
// that comes while only others are owed cannot be theirs.
bool MayAnswer200(const CString& verb) {
    static const char* const kNever[] = {"",     "ABOR", "APPE", "CWD",  "DELE", "LIST", "MDTM", "MKD",
                                         "NLST", "OPEN", "PASS", "PASV", "PWD",  "QUIT", "REST", "RETR",
                                         "RMD",  "RNFR", "RNTO", "SIZE", "STOR", "STOU", "SYST", "USER"};
    return std::none_of(std::begin(kNever), std::end(kNever), [&](const char* v) { return verb == v; });
}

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

BOOL CFTPControlSocket::AbortOrStopSignalled() const {
    return Signalled(m_hAbortEvent) || Signalled(m_hStopEvent) || Signalled(m_hCancelEvent);
}

BOOL CFTPControlSocket::TimedOut(DWORD start) const { return GetTickCount() - start > m_nTimeout; }

void CFTPControlSocket::WaitForActivity(DWORD ms, bool forSocket) {
    HANDLE events[3];
    DWORD n = 0;
    if (m_hAbortEvent) events[n++] = m_hAbortEvent;
    if (m_hStopEvent) events[n++] = m_hStopEvent;
    if (m_hCancelEvent) events[n++] = m_hCancelEvent;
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
        m_owed.push_back(VerbOf(line));
        return TRUE;
    }
    // Part of a command went out: what follows could never be read right.
    if (sent > 0) MarkLost();
    return FALSE;
}

void CFTPControlSocket::MarkLost() {
    Close();
    m_bConnected = FALSE;
    m_cType = 0;
    m_strReplyBuffer.Empty();
    m_replyState = ReplyState{};
    m_owed.clear();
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

BOOL CFTPControlSocket::LostBeforeSending() {
    // The command never went out: it may run again on a new connection.
    MarkLost();
    m_bLost = TRUE;
    return FALSE;
}

BOOL CFTPControlSocket::GetInStep() {
    if (m_owed.empty()) {
        // A reply that no command is waiting for answers none of ours: it is
        // dropped here, or the next command would take it for its own.
        TakeWaitingBytes();
        if (!DropUnsolicited()) return LostBeforeSending();
        if (m_strReplyBuffer.IsEmpty() && !m_replyState.multiLine) return TRUE;
        // Part of one is here: the rest is waited for like an owed reply.
        m_owed.push_back("?");
    }
    return Resync();
}

BOOL CFTPControlSocket::Resync() {
    // An earlier wait ended without its reply, which may still come or never
    // will. A NOOP goes out, and its reply brings the stream back in step.
    // A server may still apply a REST it did not answer to the next
    // transfer: that connection is given up.
    if (AbortOrStopSignalled()) return FALSE;
    if (std::find(m_owed.begin(), m_owed.end(), CString("REST")) != m_owed.end()) return LostBeforeSending();
    if (!SendLine("NOOP\r\n", "NOOP\r\n", TRUE, false) || !AwaitMarker(GetTickCount())) {
        if (AbortOrStopSignalled()) return FALSE;  // the user's; what is owed stays owed
        return LostBeforeSending();
    }
    // What came in behind the marker answers nothing of ours.
    TakeWaitingBytes();
    return DropUnsolicited() ? TRUE : LostBeforeSending();
}

BOOL CFTPControlSocket::AwaitMarker(DWORD start) {
    // The marker is the last owed command (a NOOP). Its reply is the first
    // 200 once no command before it can answer 200 (replies a server never
    // sends are not waited for), or a refusal that comes when every command
    // before it has had a reply. Another completion in that place is one
    // reply more than the server owed (a 226 for an ABOR and for the
    // transfer it ended): the marker's own is still to come.
    while (!TimedOut(start)) {
        const size_t ahead = m_owed.size() - 1;
        const bool may200 = std::any_of(m_owed.begin(), m_owed.end() - 1, MayAnswer200);
        const CString reply = ReadOneReply(TRUE, start);
        if (reply.IsEmpty()) return FALSE;
        if (IsPreliminary(reply)) continue;
        if (ReplyCodeIs(reply, "421")) {
            MarkLost();
            return FALSE;
        }
        if ((ReplyCodeIs(reply, "200") && !may200) || (ahead == 0 && reply[0] != '2')) {
            m_owed.clear();
            return TRUE;
        }
        if (ahead == 0) m_owed.push_back("NOOP");
        PumpMessages(0);
    }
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
            if (!IsPreliminary(line) && !m_owed.empty()) m_owed.pop_front();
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
        const bool stale = m_owed.size() > 1;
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
    m_cType = 0;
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
    m_owed.assign(1, CString());  // the greeting
    const CString reply = ReadReply(TRUE);
    m_bBusy = FALSE;
    return ReplyCodeIs(reply, "220");
}

BOOL CFTPControlSocket::SendOpen(LPCTSTR host, BOOL lowerCase) {
    m_bBusy = TRUE;
    m_bLost = FALSE;
    m_cType = 0;  // another server from here on
    const CString reply = Transact(lowerCase ? "open" : "OPEN", host);
    m_bBusy = FALSE;
    return ReplyCodeIs(reply, "220");
}

BOOL CFTPControlSocket::Login(LPCTSTR user, LPCTSTR password) {
    ResetEvent(m_hAbortEvent);
    m_bBusy = TRUE;
    m_cType = 0;  // a new session may start with the server's default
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
    // The command may change the folder or the type.
    m_strCurrentDir.Empty();
    m_cType = 0;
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
    // Servers answer a broken transfer and its ABOR with one reply or two,
    // of various codes; the reply to a NOOP sent behind them marks the end.
    if (Send(kInterrupt, sizeof kInterrupt) != sizeof kInterrupt || Send(&kMark, 1, MSG_OOB) != 1 ||
        !SendCommand("ABOR", CString(), TRUE, false) || !SendCommand("NOOP", CString(), TRUE, false)) {
        MarkLost();
        return FALSE;
    }
    if (AwaitMarker(GetTickCount())) {
        TakeWaitingBytes();
        if (DropUnsolicited()) return TRUE;
    }
    // Stopped or cancelled: what is still owed is settled before the next
    // command. Otherwise the server did not answer in time, or went away.
    if (AbortOrStopSignalled() && m_bConnected) return TRUE;
    MarkLost();
    return FALSE;
}

BOOL CFTPControlSocket::AbortDeadTransfer() {
    ShortWaits shorter(m_nTimeout, m_nDeadLinkWait);
    return AbortTransfer();
}

CString CFTPControlSocket::ReadDeadTransferReply() {
    ShortWaits shorter(m_nTimeout, m_nDeadLinkWait);
    const CString reply = ReadReply(TRUE);
    // Waiting again for what is owed would cost the whole time-out.
    if (reply.IsEmpty() && m_bConnected && !AbortOrStopSignalled()) MarkLost();
    return reply;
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

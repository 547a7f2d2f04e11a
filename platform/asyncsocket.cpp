// Non-blocking sockets with notifications served by the owner's pump.
//
// A notification fires once and is armed again by the call that consumes it,
// as Winsock does: FD_READ by Receive, FD_ACCEPT by Accept, FD_WRITE after
// connecting and after a Send that would block; FD_CONNECT and FD_CLOSE fire
// once.
#include "asyncsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "threadctx.h"

using namespace platform_detail;

namespace {
constexpr UINT kSocketNotify = kSocketNotifyMessage;
constexpr WPARAM kSocketMarker = static_cast<WPARAM>(0x5350434BULL) << 32;  // keeps fd values apart

int Fail(int wsaError) {
    SetLastError(static_cast<DWORD>(wsaError));
    return SOCKET_ERROR;
}
int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

bool ToAddress(LPCTSTR addr, UINT port, sockaddr_in& sa) {
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (!addr || !*addr) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, addr, &sa.sin_addr) == 1;
}

BOOL FromAddress(const sockaddr_in& sa, CString& addr, UINT& port) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return FALSE;
    addr = buf;
    port = ntohs(sa.sin_port);
    return TRUE;
}

int PendingBytes(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

int WsaErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EAGAIN: case EINPROGRESS: return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case EPIPE: case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: case EHOSTDOWN: return WSAEHOSTUNREACH;
        default: return WSABASEERR + err;
    }
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

// Finds and performs the next notification of the thread's sockets.
struct SocketDispatch {
    struct Pending {
        CAsyncSocket* sock = nullptr;
        long event = 0;
        int error = 0;
    };

    static short Interest(const CAsyncSocket& s) {
        if (s.m_hungUp || !s.m_active) return 0;
        if (s.m_connecting) return POLLOUT;
        short ev = 0;
        const long on = s.m_events & s.m_armed;
        if (on & (FD_READ | FD_ACCEPT)) ev |= POLLIN;
        if (on & FD_WRITE) ev |= POLLOUT;
        if (on & FD_OOB) ev |= POLLPRI;
        if ((s.m_events & FD_CLOSE) && !s.m_closeSent) ev |= POLLRDHUP;
        return ev;
    }

    static std::vector<CAsyncSocket*> Snapshot(ThreadContext& ctx) {
        std::lock_guard<std::mutex> g(ctx.socketLock);
        return ctx.sockets;
    }

    // The socket's pending error. Reading SO_ERROR clears it, so it is kept
    // until the notification that reports it is consumed.
    static int SocketError(CAsyncSocket& s) {
        if (s.m_pendingError == 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(s.m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            s.m_pendingError = err ? WsaErrorFromErrno(err) : 0;
        }
        return s.m_pendingError;
    }

    // What a socket with these poll results may report now.
    static Pending Classify(CAsyncSocket& s, short rev) {
        const long on = s.m_events & s.m_armed;
        if (s.m_connecting) {
            if (rev & (POLLOUT | POLLERR | POLLHUP)) return {&s, FD_CONNECT, SocketError(s)};
            return {};
        }
        if ((on & FD_ACCEPT) && (rev & POLLIN)) return {&s, FD_ACCEPT, 0};
        if ((on & FD_READ) && (rev & (POLLIN | POLLERR | POLLHUP)) && PendingBytes(s.m_hSocket) > 0)
            return {&s, FD_READ, 0};
        if ((on & FD_OOB) && (rev & POLLPRI)) return {&s, FD_OOB, 0};
        if ((s.m_events & FD_CLOSE) && !s.m_closeSent && (rev & (POLLRDHUP | POLLERR | POLLHUP)))
            return {&s, FD_CLOSE, (rev & POLLERR) ? SocketError(s) : 0};
        if ((on & FD_READ) && (rev & (POLLIN | POLLRDHUP | POLLHUP))) return {&s, FD_READ, 0};
        if ((on & FD_WRITE) && (rev & POLLOUT)) return {&s, FD_WRITE, 0};
        return {};
    }

    static Pending Find(ThreadContext& ctx) {
        auto socks = Snapshot(ctx);
        std::vector<pollfd> fds;
        std::vector<CAsyncSocket*> owners;
        for (CAsyncSocket* s : socks) {
            if (s->m_hSocket == INVALID_SOCKET) continue;
            short ev = Interest(*s);
            if (!ev) continue;
            fds.push_back({s->m_hSocket, ev, 0});
            owners.push_back(s);
        }
        if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return {};
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Pending p = Classify(*owners[i], fds[i].revents);
            if (p.sock) return p;
            // Nothing deliverable: stop polling for what keeps the socket ready.
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) owners[i]->m_hungUp = true;
        }
        return {};
    }

    // Consumes the notification: disarms it until the matching call.
    static void Consume(const Pending& p) {
        CAsyncSocket& s = *p.sock;
        switch (p.event) {
            case FD_CONNECT:
                s.m_connecting = false;
                s.m_pendingError = 0;
                if (p.error == 0) s.m_armed |= FD_WRITE;
                else s.m_active = false;  // a failed connect reports nothing more
                break;
            case FD_CLOSE:
                s.m_closeSent = true;
                s.m_pendingError = 0;
                break;
            default: s.m_armed &= ~p.event; break;
        }
    }

    static bool Selected(const Pending& p) {
        return (p.sock->m_events & p.event) != 0;
    }

    static void Deliver(CAsyncSocket& s, long event, int error) {
        switch (event) {
            case FD_READ: s.OnReceive(error); break;
            case FD_WRITE: s.OnSend(error); break;
            case FD_OOB: s.OnOOBData(error); break;
            case FD_ACCEPT: s.OnAccept(error); break;
            case FD_CONNECT: s.OnConnect(error); break;
            case FD_CLOSE: s.OnClose(error); break;
            default: break;
        }
    }
};

namespace platform_detail {

void AppendSocketPollFds(ThreadContext& ctx, std::vector<pollfd>& fds) {
    for (CAsyncSocket* s : SocketDispatch::Snapshot(ctx)) {
        if (s->m_hSocket == INVALID_SOCKET) continue;
        short ev = SocketDispatch::Interest(*s);
        if (ev) fds.push_back({s->m_hSocket, ev, 0});
    }
}

bool TakeSocketNotification(ThreadContext& ctx, MSG* msg, bool remove) {
    for (int guard = 0; guard < 64; ++guard) {
        auto p = SocketDispatch::Find(ctx);
        if (!p.sock) return false;
        const bool selected = SocketDispatch::Selected(p);
        if (!remove && selected) return true;
        if (!remove) {
            // A state change nobody listens to (a connect without FD_CONNECT).
            SocketDispatch::Consume(p);
            continue;
        }
        SocketDispatch::Consume(p);
        if (!selected) continue;
        *msg = MSG{nullptr, kSocketNotify, kSocketMarker | static_cast<WPARAM>(p.sock->m_hSocket),
                   static_cast<LPARAM>(MAKELONG(static_cast<WORD>(p.event), static_cast<WORD>(p.error))), GetTickCount()};
        return true;
    }
    return false;
}

bool IsSocketNotification(const MSG& msg) {
    return msg.hwnd == nullptr && msg.message == kSocketNotify && (msg.wParam & ~WPARAM(0xFFFFFFFFu)) == kSocketMarker;
}

void DispatchSocketNotification(const MSG& msg) {
    const int fd = static_cast<int>(msg.wParam & 0xFFFFFFFFu);
    ThreadContext& ctx = Current();
    for (CAsyncSocket* s : SocketDispatch::Snapshot(ctx)) {
        if (s->m_hSocket == fd) {
            SocketDispatch::Deliver(*s, LOWORD(static_cast<std::uintptr_t>(msg.lParam)),
                                    HIWORD(static_cast<std::uintptr_t>(msg.lParam)));
            return;
        }
    }
}

}  // namespace platform_detail

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket() { CAsyncSocket::Close(); }

BOOL CAsyncSocket::Attach(SOCKET s, long events) {
    m_hSocket = s;
    m_events = events;
    m_armed = FD_READ | FD_OOB;  // FD_ACCEPT only once listening
    m_connecting = false;
    m_closeSent = false;
    m_hungUp = false;
    m_pendingError = 0;
    m_active = false;
    ThreadContext& ctx = Current();
    m_ownerThread = ctx.id;
    std::lock_guard<std::mutex> g(ctx.socketLock);
    ctx.sockets.push_back(this);
    return TRUE;
}

BOOL CAsyncSocket::Create(UINT port, int type, long events, LPCTSTR addr) {
    if (m_hSocket != INVALID_SOCKET) return Fail(WSAEINVAL), FALSE;
    sockaddr_in sa;
    if (!ToAddress(addr, port, sa)) return Fail(WSAEINVAL), FALSE;
    SOCKET s = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return FailErrno(), FALSE;
    if (port != 0 || (addr && *addr)) {
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            int e = errno;
            close(s);
            return Fail(WsaErrorFromErrno(e)), FALSE;
        }
    }
    return Attach(s, events);
}

BOOL CAsyncSocket::AsyncSelect(long events) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK), FALSE;
    m_events = events;
    return TRUE;
}

BOOL CAsyncSocket::Connect(LPCTSTR addr, UINT port) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK), FALSE;
    sockaddr_in sa;
    if (!addr || !*addr || !ToAddress(addr, port, sa)) return Fail(WSAEINVAL), FALSE;
    if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        m_armed |= FD_WRITE;
        m_active = true;
        return TRUE;
    }
    if (errno == EINPROGRESS) m_connecting = m_active = true;
    return FailErrno(), FALSE;
}

BOOL CAsyncSocket::Listen(int backlog) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK), FALSE;
    if (listen(m_hSocket, backlog) != 0) return FailErrno(), FALSE;
    m_armed |= FD_ACCEPT;
    m_active = true;
    return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& connected, sockaddr* addr, socklen_t* addrLen) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK), FALSE;
    if (connected.m_hSocket != INVALID_SOCKET) return Fail(WSAEINVAL), FALSE;
    SOCKET s = accept4(m_hSocket, addr, addrLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    m_armed |= FD_ACCEPT;
    if (s < 0) return FailErrno(), FALSE;
    connected.Attach(s, m_events);
    connected.m_armed |= FD_WRITE;
    connected.m_active = true;
    return TRUE;
}

int CAsyncSocket::Send(const void* buf, int len, int flags) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    if (len < 0) return Fail(WSAEINVAL);
    ssize_t n = send(m_hSocket, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) m_armed |= FD_WRITE;
    return FailErrno();
}

int CAsyncSocket::Receive(void* buf, int len, int flags) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    if (len < 0) return Fail(WSAEINVAL);
    ssize_t n = recv(m_hSocket, buf, static_cast<size_t>(len), flags);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) m_armed |= FD_READ;
    if (n >= 0) return static_cast<int>(n);
    return FailErrno();
}

BOOL CAsyncSocket::ShutDown(int how) {
    if (m_hSocket == INVALID_SOCKET) return Fail(WSAENOTSOCK), FALSE;
    if (shutdown(m_hSocket, how) != 0) return FailErrno(), FALSE;
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_hSocket == INVALID_SOCKET) return;
    if (auto ctx = FindContext(m_ownerThread)) {
        std::lock_guard<std::mutex> g(ctx->socketLock);
        auto& v = ctx->sockets;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    close(m_hSocket);
    m_hSocket = INVALID_SOCKET;
}

BOOL CAsyncSocket::GetPeerName(CString& addr, UINT& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FailErrno(), FALSE;
    return FromAddress(sa, addr, port);
}

BOOL CAsyncSocket::GetSockName(CString& addr, UINT& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FailErrno(), FALSE;
    return FromAddress(sa, addr, port);
}

BOOL CAsyncSocket::SetSockOpt(int option, const void* value, int len, int level) {
    if (setsockopt(m_hSocket, level, option, value, static_cast<socklen_t>(len)) != 0) return FailErrno(), FALSE;
    return TRUE;
}

BOOL CAsyncSocket::IOCtlAvailable(DWORD* bytes) {
    int n = 0;
    if (ioctl(m_hSocket, FIONREAD, &n) != 0) return FailErrno(), FALSE;
    *bytes = static_cast<DWORD>(n);
    return TRUE;
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOOBData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

// CAsyncSocket: a non-blocking stream socket whose notifications (OnConnect,
// OnReceive, OnSend, OnOOBData, OnAccept, OnClose) are delivered on the
// thread that created it, inside that thread's message pump. Errors are
// reported through GetLastError() as Winsock codes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "cstring.h"
#include "wintypes.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
constexpr long FD_ALL_EVENTS = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

// The Winsock code for an errno value.
int WsaErrorFromErrno(int err);
int WSAGetLastError();

class CAsyncSocket {
public:
    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Creates the socket bound to port (0: any) on addr (NULL: any) and
    // selects the notifications; the calling thread becomes its owner.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, long events = FD_ALL_EVENTS, LPCTSTR addr = nullptr);
    BOOL AsyncSelect(long events = FD_ALL_EVENTS);
    // addr is a dotted IPv4 address. WSAEWOULDBLOCK while in progress;
    // OnConnect reports the end.
    BOOL Connect(LPCTSTR addr, UINT port);
    BOOL Listen(int backlog = 5);
    // Accepts into a socket that was not created yet; it gets this thread.
    BOOL Accept(CAsyncSocket& connected, sockaddr* addr = nullptr, socklen_t* addrLen = nullptr);
    int Send(const void* buf, int len, int flags = 0);
    int Receive(void* buf, int len, int flags = 0);
    BOOL ShutDown(int how = SHUT_WR);
    virtual void Close();

    BOOL GetPeerName(CString& addr, UINT& port);
    BOOL GetSockName(CString& addr, UINT& port);
    BOOL SetSockOpt(int option, const void* value, int len, int level = SOL_SOCKET);
    BOOL IOCtlAvailable(DWORD* bytes);

    static int GetLastError() { return WSAGetLastError(); }

    SOCKET m_hSocket = INVALID_SOCKET;

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOOBData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

private:
    friend struct SocketDispatch;
    BOOL Attach(SOCKET s, long events);
    void Rearm(long event);

    long m_events = 0;      // selected notifications
    long m_armed = 0;       // notifications that may fire now
    bool m_connecting = false;
    bool m_closeSent = false;
    bool m_active = false;   // connecting, connected or listening: polled
    int m_pendingError = 0;  // SO_ERROR read but not yet reported
    bool m_hungUp = false;  // hung up with nothing left to report: not polled
    DWORD m_ownerThread = 0;
};

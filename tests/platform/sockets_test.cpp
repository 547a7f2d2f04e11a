// Sockets: notifications on the owning thread, and the host-name lookup.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "asyncsocket.h"
#include "hostlookup.h"
#include "msgqueue.h"

namespace {

// Runs this thread's message loop until done() holds or ms has passed. A timeout returns silently,
// so a test that depends on the condition must check it again afterwards.
void PumpUntil(const std::function<bool()>& done, DWORD ms = 10000) {
    const DWORD start = GetTickCount();
    MSG msg;
    // The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and
    // a current tick of 0x10 give 0x20, or 32 ms.
    while (!done() && GetTickCount() - start < ms) {
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        // A handler run by DispatchMessage may just have met the condition; testing here saves a
        // further wait of up to 50 ms.
        if (done()) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, TRUE);
    }
}

// Logs each notification as one letter in events, so a test can check which ones came and count
// repeats.
class Recorder : public CAsyncSocket {
public:
    std::string events;
    // Stays -1 until OnConnect runs; after that 0 is success and a positive value an error code,
    // so waiting for >= 0 catches either outcome.
    int connectError = -1;
    std::string received;
    void OnConnect(int e) override {
        connectError = e;
        events += "C";
    }
    // Drains the socket, since more bytes than buf holds may be waiting. The loop ends when
    // Receive gives 0 or an error, which includes "would block".
    void OnReceive(int) override {
        events += "R";
        char buf[256];
        int n;
        while ((n = Receive(buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    }
    void OnSend(int) override { events += "W"; }
    void OnAccept(int) override { events += "A"; }
    void OnClose(int) override { events += "X"; }
};

class Listener : public CAsyncSocket {
public:
    Recorder accepted;
    int accepts = 0;
    // Hands the new connection to accepted, whose own handlers record what happens on it. Only
    // successful accepts are counted.
    void OnAccept(int) override {
        if (Accept(accepted)) ++accepts;
    }
};

// The listening tests create their sockets on port 0 and learn here which port the system picked.
UINT PortOf(CAsyncSocket& s) {
    CString addr;
    UINT port = 0;
    s.GetSockName(addr, port);
    return port;
}

TEST(Sockets, ConnectAcceptDataAndCloseAreNotifiedOnTheOwningThread) {
    Listener server;
    ASSERT_TRUE(server.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    ASSERT_TRUE(server.Listen());
    Recorder client;
    ASSERT_TRUE(client.Create());
    // A connect that cannot finish at once returns false with WSAEWOULDBLOCK; its outcome then
    // comes through OnConnect while messages are pumped.
    if (!client.Connect("127.0.0.1", PortOf(server))) ASSERT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
    PumpUntil([&] { return server.accepts == 1 && client.connectError == 0; });
    ASSERT_EQ(server.accepts, 1);
    EXPECT_EQ(client.connectError, 0);

    // A filtered peek leaves socket notifications alone.
    ASSERT_EQ(client.Send("hello", 5), 5);
    MSG peeked;
    // The test posts no WM_USER + 5, so this normally spends 20 waits of 5 ms, about 100 ms, in
    // which the data notification can arrive while the filter is in force.
    for (int i = 0; i < 20 && !PeekMessage(&peeked, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE); ++i)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, FALSE);
    PumpUntil([&] { return server.accepted.received == "hello"; });
    EXPECT_EQ(server.accepted.received, "hello");
    EXPECT_EQ(server.accepted.events.find('A'), std::string::npos) << "only a listener is told of accepts";

    client.Close();
    PumpUntil([&] { return server.accepted.events.find('X') != std::string::npos; });
    EXPECT_NE(server.accepted.events.find('X'), std::string::npos);
    // Each notification fires once: close is reported a single time.
    MSG msg;
    // Five more rounds of pumping give a repeated close time to show up before the count.
    for (int i = 0; i < 5; ++i) {
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, TRUE);
    }
    EXPECT_EQ(std::count(server.accepted.events.begin(), server.accepted.events.end(), 'X'), 1);
}

TEST(Sockets, AConnectToAPortWhereNothingListensReportsRefused) {
    CAsyncSocket probe;
    ASSERT_TRUE(probe.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    // The port has to be read while the socket is still open.
    UINT port = PortOf(probe);
    probe.Close();  // bound once, now free: nothing listens there

    Recorder client;
    ASSERT_TRUE(client.Create());
    if (client.Connect("127.0.0.1", port)) FAIL() << "connected to a closed port";
    // A refusal may be reported by Connect itself or later through OnConnect, so both paths are
    // accepted.
    if (CAsyncSocket::GetLastError() == WSAEWOULDBLOCK) {
        PumpUntil([&] { return client.connectError >= 0; });
        EXPECT_EQ(client.connectError, WSAECONNREFUSED);
    } else {
        EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNREFUSED);
    }
}

TEST(Sockets, ReceiveOnAnEmptySocketWouldBlock) {
    Listener server;
    ASSERT_TRUE(server.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    ASSERT_TRUE(server.Listen());
    Recorder client;
    client.Create(0, SOCK_STREAM, FD_CONNECT);
    client.Connect("127.0.0.1", PortOf(server));
    // The connection must be up before the read; an unconnected socket could fail with a different
    // error than WSAEWOULDBLOCK.
    PumpUntil([&] { return server.accepts == 1 && client.connectError == 0; });
    char c;
    EXPECT_EQ(client.Receive(&c, 1), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
}

class Resolver : public CWnd {
public:
    HANDLE request = nullptr;
    int error = -1;
    std::string first;
    char buf[MAXGETHOSTSTRUCT];
    // Ignores messages that do not carry this object's request handle. The host entry is read out
    // of buf, so the object has to outlive its lookup.
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m != WM_USER + 300 || reinterpret_cast<HANDLE>(w) != request) return 0;
        error = WSAGETASYNCERROR(l);
        if (error == 0) {
            const hostent* he = HostEntryFromBuffer(buf);
            first = inet_ntoa(*reinterpret_cast<in_addr*>(he->h_addr_list[0]));
        }
        return 0;
    }
};

// Installs a resolver for one scope and puts the previous one back on exit, so a failed assertion
// cannot leave it active for later tests.
struct ResolverScope {
    explicit ResolverScope(HostResolver r) { old = SetHostResolver(std::move(r)); }
    ~ResolverScope() { SetHostResolver(old); }
    HostResolver old;
};

TEST(HostLookup, TheInjectedResolverAnswersWithAHostEntryForTheFirstAddress) {
    ResolverScope scope([](const std::string& name, std::vector<in_addr>& out) {
        if (name != "ftp.example.test") return WSAHOST_NOT_FOUND;
        in_addr a{}, b{};
        inet_aton("127.0.0.9", &a);
        inet_aton("127.0.0.10", &b);
        out = {a, b};
        return 0;
    });
    Resolver r;
    r.CreateTarget();
    r.request = WSAAsyncGetHostByName(r.m_hWnd, WM_USER + 300, "ftp.example.test", r.buf, sizeof r.buf);
    ASSERT_NE(r.request, nullptr);
    PumpUntil([&] { return r.error >= 0; });
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.first, "127.0.0.9");

    Resolver bad;
    bad.CreateTarget();
    bad.request = WSAAsyncGetHostByName(bad.m_hWnd, WM_USER + 300, "nowhere.test", bad.buf, sizeof bad.buf);
    PumpUntil([&] { return bad.error >= 0; });
    EXPECT_EQ(bad.error, WSAHOST_NOT_FOUND);
}

TEST(HostLookup, ACancelledLookupNeverPostsNorWritesTheBuffer) {
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        ResolverScope scope([gate, finished](const std::string&, std::vector<in_addr>& out) {
            // Holds the lookup here until the test has cancelled it, which makes the order cancel
            // first, answer second certain.
            WaitForSingleObject(gate, INFINITE);
            in_addr a{};
            inet_aton("127.0.0.1", &a);
            out = {a};
            SetEvent(finished);
            return 0;
        });
        auto r = std::make_unique<Resolver>();
        r->CreateTarget();
        // A nonzero fill makes a write to the start of the buffer visible.
        std::memset(r->buf, 0x5A, sizeof r->buf);
        r->request = WSAAsyncGetHostByName(r->m_hWnd, WM_USER + 300, "slow.test", r->buf, sizeof r->buf);
        EXPECT_EQ(WSACancelAsyncRequest(r->request), 0);
        SetEvent(gate);
        WaitForSingleObject(finished, 10000);
        // The condition is never true, so this pumps for the full 50 ms and would dispatch a
        // completion message posted by mistake.
        PumpUntil([] { return false; }, 50);
        EXPECT_EQ(r->error, -1);
        EXPECT_EQ(static_cast<unsigned char>(r->buf[0]), 0x5A);
    }
    CloseHandle(gate);
    CloseHandle(finished);
}

}  // namespace

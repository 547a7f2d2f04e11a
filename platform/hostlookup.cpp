// Host-name lookups on helper threads, reported by a posted message.
#include "hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "asyncsocket.h"

namespace {

int SystemResolver(const std::string& name, std::vector<in_addr>& addrs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) return rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
    for (addrinfo* p = res; p; p = p->ai_next)
        addrs.push_back(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr);
    freeaddrinfo(res);
    return addrs.empty() ? WSANO_DATA : 0;
}

struct Request {
    HWND hwnd;
    UINT message;
    char* buf;
    int buflen;
    bool cancelled = false;
};

std::mutex g_lock;  // guards the resolver, the requests and writes into their buffers
HostResolver g_resolver;
std::unordered_map<std::uintptr_t, Request> g_requests;
std::uintptr_t g_nextRequest = 1;

size_t AlignmentGap(const char* buf) {
    const auto a = reinterpret_cast<std::uintptr_t>(buf) % alignof(hostent);
    return a ? alignof(hostent) - a : 0;
}

// Lays a hostent with its lists and name into buf; false when it does not fit.
bool FillHostEntry(const std::string& name, const std::vector<in_addr>& addrs, char* buf, int buflen) {
    const size_t n = addrs.size();
    const size_t gap = AlignmentGap(buf);
    size_t need = gap + sizeof(hostent) + sizeof(char*) /* aliases */ + (n + 1) * sizeof(char*) +
                  n * sizeof(in_addr) + name.size() + 1;
    if (buflen < 0 || need > static_cast<size_t>(buflen)) return false;
    buf += gap;
    auto* he = reinterpret_cast<hostent*>(buf);
    char* p = buf + sizeof(hostent);
    auto** aliases = reinterpret_cast<char**>(p);
    aliases[0] = nullptr;
    p += sizeof(char*);
    auto** list = reinterpret_cast<char**>(p);
    p += (n + 1) * sizeof(char*);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(p, &addrs[i], sizeof(in_addr));
        list[i] = p;
        p += sizeof(in_addr);
    }
    list[n] = nullptr;
    std::memcpy(p, name.c_str(), name.size() + 1);
    he->h_name = p;
    he->h_aliases = aliases;
    he->h_addrtype = AF_INET;
    he->h_length = sizeof(in_addr);
    he->h_addr_list = list;
    return true;
}

void RunLookup(std::uintptr_t id, std::string name, HostResolver resolver) {
    std::vector<in_addr> addrs;
    int err = resolver ? resolver(name, addrs) : SystemResolver(name, addrs);
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_requests.find(id);
    if (it == g_requests.end()) return;
    Request r = it->second;
    g_requests.erase(it);
    if (r.cancelled) return;
    if (err == 0 && !FillHostEntry(name, addrs, r.buf, r.buflen)) err = WSAENOBUFS;
    PostMessage(r.hwnd, r.message, id, WSAMAKEASYNCREPLY(static_cast<WORD>(r.buflen), static_cast<WORD>(err)));
}

}  // namespace

const hostent* HostEntryFromBuffer(const char* buf) {
    return reinterpret_cast<const hostent*>(buf + AlignmentGap(buf));
}

HostResolver SetHostResolver(HostResolver resolver) {
    std::lock_guard<std::mutex> g(g_lock);
    std::swap(g_resolver, resolver);
    return resolver;
}

HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen) {
    if (!name || !buf || buflen <= 0 || !IsWindow(hwnd)) {
        SetLastError(WSAEINVAL);
        return nullptr;
    }
    std::uintptr_t id;
    HostResolver resolver;
    {
        std::lock_guard<std::mutex> g(g_lock);
        id = g_nextRequest++;
        g_requests[id] = Request{hwnd, message, buf, buflen};
        resolver = g_resolver;
    }
    try {
        std::thread(RunLookup, id, std::string(name), std::move(resolver)).detach();
    } catch (...) {
        std::lock_guard<std::mutex> g(g_lock);
        g_requests.erase(id);
        SetLastError(WSAENOBUFS);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(id);
}

int WSACancelAsyncRequest(HANDLE request) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_requests.find(reinterpret_cast<std::uintptr_t>(request));
    if (it == g_requests.end()) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    it->second.cancelled = true;
    return 0;
}

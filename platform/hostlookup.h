// Asynchronous host-name lookup in the shape of WSAAsyncGetHostByName: the
// lookup runs on a helper thread and posts its completion message to the
// target. The resolver itself is injectable, so tests never look up a real
// outside name.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

#include "msgqueue.h"

constexpr int MAXGETHOSTSTRUCT = 1024;

// Resolves a name to IPv4 addresses; returns 0 or a Winsock error code.
using HostResolver = std::function<int(const std::string& name, std::vector<in_addr>& addrs)>;
// Replaces the resolver (nullptr restores the system's); returns the old one.
HostResolver SetHostResolver(HostResolver resolver);

// Starts the lookup; the buffer receives a hostent. The completion message has
// wParam = the returned handle and lParam = WSAMAKEASYNCREPLY(length, error).
// NULL when the request cannot be started.
HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen);
// The hostent a completed lookup laid into its buffer (placed at the first
// suitably aligned byte).
const struct hostent* HostEntryFromBuffer(const char* buf);
// After this returns the lookup never touches the buffer nor posts.
int WSACancelAsyncRequest(HANDLE request);

constexpr LPARAM WSAMAKEASYNCREPLY(WORD buflen, WORD error) { return MAKELONG(buflen, error); }
constexpr WORD WSAGETASYNCERROR(LPARAM l) { return HIWORD(static_cast<std::uintptr_t>(l)); }
constexpr WORD WSAGETASYNCBUFLEN(LPARAM l) { return LOWORD(static_cast<std::uintptr_t>(l)); }

/*
 * Resolves a host name to dotted IPv4 text through window messages, without blocking the caller.
 * StartLookup finishes at once for a numeric address; otherwise the request's message fills
 * m_strAddress later, and GetLookupResult returns FALSE until m_bDone is set. A failed or
 * cancelled lookup also counts as done, with an empty address.
 */
#include "resolverwnd.h"

#include <arpa/inet.h>
#include <netdb.h>

CResolverWnd::~CResolverWnd() {
    // The request writes into m_hostBuffer, so it is cancelled before the object goes away.
    CancelLookup();
    DestroyWindow();
}

BOOL CResolverWnd::StartLookup(LPCTSTR host) {
    m_bDone = FALSE;
    m_strAddress.Empty();
    m_hLookup = nullptr;
    in_addr a{};
    if (host && inet_aton(host, &a)) {
        char text[INET_ADDRSTRLEN];
        m_strAddress = inet_ntop(AF_INET, &a, text, sizeof text);
        m_bDone = TRUE;
        return TRUE;
    }
    m_hLookup = WSAAsyncGetHostByName(m_hWnd, WM_HOSTRESOLVED, host ? host : "", m_hostBuffer, sizeof m_hostBuffer);
    if (!m_hLookup) m_bDone = TRUE;
    return TRUE;
}

BOOL CResolverWnd::GetLookupResult(CString& address) {
    if (!m_bDone) return FALSE;
    address = m_strAddress;
    return TRUE;
}

void CResolverWnd::CancelLookup() {
    if (m_bDone) return;
    m_bDone = TRUE;
    if (m_hLookup) WSACancelAsyncRequest(m_hLookup);
}

LRESULT CResolverWnd::OnHostResolved(WPARAM wParam, LPARAM lParam) {
    // A message still queued after CancelLookup finds m_bDone set; one with another lookup's
    // handle is dropped too.
    if (m_bDone || reinterpret_cast<HANDLE>(wParam) != m_hLookup) return 0;
    if (WSAGETASYNCERROR(lParam) == 0) {
        const hostent* he = HostEntryFromBuffer(m_hostBuffer);
        if (he->h_addr_list && he->h_addr_list[0]) {
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, he->h_addr_list[0], text, sizeof text)) m_strAddress = text;
        }
    }
    m_bDone = TRUE;
    return 0;
}

LRESULT CResolverWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HOSTRESOLVED) return OnHostResolved(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
}

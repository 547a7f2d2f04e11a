// CResolverWnd: a message target of the connecting thread that resolves one
// host name and keeps the first address as dotted text.
#pragma once

#include "cstring.h"
#include "hostlookup.h"
#include "msgqueue.h"

constexpr UINT WM_HOSTRESOLVED = WM_USER + 300;

class CResolverWnd : public CWnd {
public:
    CResolverWnd() = default;
    ~CResolverWnd() override;

    BOOL StartLookup(LPCTSTR host);
    BOOL GetLookupResult(CString& address);
    void CancelLookup();
    LRESULT OnHostResolved(WPARAM wParam, LPARAM lParam);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    HANDLE m_hLookup = nullptr;
    BOOL m_bDone = FALSE;
    char m_hostBuffer[MAXGETHOSTSTRUCT] = {};
    CString m_strAddress;
};

#include "sitelogin.h"

#include "ftpcontrol.h"
#include "logqueue.h"
#include "settings.h"
#include "strtable.h"

namespace {

constexpr UINT IDS_UNABLE_TO_CONNECT = 61630;
constexpr UINT IDS_PAUSING = 61631;
constexpr UINT IDS_CONNECTING_ATTEMPT = 61632;
constexpr UINT IDS_CONNECTING_TO = 61633;
constexpr UINT IDS_ERROR_CONNECTING = 61634;
constexpr UINT IDS_CONNECTED_TO = 61635;
constexpr UINT IDS_ERROR_LOGGING_ON = 61636;
constexpr UINT IDS_STATUS_CONNECTING = 61637;
constexpr UINT IDS_STATUS_LOGGING_ON = 61638;
constexpr UINT IDS_CONNECT_CANCELLED = 62410;
constexpr UINT IDS_STATUS_CONNECT_CANCELLED = 62411;

void Log(const CString& text) { g_logQueue.Push(text); }

bool Signalled(HANDLE event, DWORD ms = 0) { return event && WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

// Waits up to ms for either event; true when one is set.
bool EitherSignalled(HANDLE first, HANDLE second, DWORD ms) {
    HANDLE events[2];
    DWORD n = 0;
    if (first) events[n++] = first;
    if (second) events[n++] = second;
    if (n == 0) return false;
    return WaitForMultipleObjects(n, events, FALSE, ms) < WAIT_OBJECT_0 + n;
}

}  // namespace

SiteLogin ConnectAndLoginSite(const CConProfile& profile, const SiteLoginContext& context) {
    const int firewallType = static_cast<int>(ReadSetting(settings::kFirewallType));
    const BOOL useFirewall = profile.m_bUseFirewall;
    const UINT retries = profile.m_nRetries;
    const UINT delay = profile.m_nRetryDelay;
    const CString& name = profile.m_strName;
    auto status = [&](LPCTSTR text) {
        if (context.status) context.status(text);
    };
    auto connecting = [&](BOOL on) {
        if (context.connecting) context.connecting(on);
    };

    auto cancelled = [&] {
        if (!Signalled(context.cancelEvent)) return false;
        CString text;
        text.Format(LoadStringText(IDS_CONNECT_CANCELLED), name);
        Log(text);
        context.adopt(nullptr);
        status(LoadStringText(IDS_STATUS_CONNECT_CANCELLED));
        connecting(FALSE);
        return true;
    };

    UINT attempts = 0;
    for (UINT n = 1; n <= retries; ++n) {
        if (Signalled(context.stopEvent)) break;
        if (cancelled()) return SiteLogin::Cancelled;
        if (n > 1 && delay != 0) {
            CString pause;
            pause.Format(LoadStringText(IDS_PAUSING), delay);
            Log(pause);
            if (EitherSignalled(context.stopEvent, context.cancelEvent, delay * context.retryDelayUnitMs)) {
                if (cancelled()) return SiteLogin::Cancelled;
                break;
            }
        }
        attempts = n;
        CString line;
        if (n == 1) line.Format(LoadStringText(IDS_CONNECTING_TO), name);
        else line.Format(LoadStringText(IDS_CONNECTING_ATTEMPT), name, n);
        Log(line);
        status(LoadStringText(IDS_STATUS_CONNECTING));
        connecting(TRUE);

        context.adopt(nullptr);
        auto* socket = new CFTPControlSocket(context.stopEvent, profile.m_bPasvMode);
        if (context.failSocket || !socket->Create()) {
            delete socket;
            Log("Error creating socket\r\n");
            if (context.failure) *context.failure = "Error creating socket\r\n";
            status("");
            connecting(FALSE);
            return SiteLogin::NoSocket;
        }
        socket->m_hCancelEvent = context.cancelEvent;
        context.adopt(socket);

        auto failAttempt = [&](UINT id) {
            if (cancelled()) return false;
            CString text;
            text.Format(LoadStringText(id), name);
            Log(text);
            if (context.failure) *context.failure = text;
            context.adopt(nullptr);
            status("");
            return true;
        };
        const CString host = useFirewall ? ReadSetting(settings::kFirewallHost) : profile.m_strHost;
        const UINT port = useFirewall ? ReadSetting(settings::kFirewallPort) : profile.m_nPort;
        if (!socket->ConnectToHost(host, port)) {
            if (!failAttempt(IDS_ERROR_CONNECTING)) return SiteLogin::Cancelled;
            continue;
        }
        connecting(FALSE);
        line.Format(LoadStringText(IDS_CONNECTED_TO), useFirewall ? CString("Firewall") : name);
        Log(line);
        if (useFirewall && (firewallType == 1 || firewallType == 2) &&
            !socket->SendOpen(profile.m_strHost, firewallType == 2)) {
            if (!failAttempt(IDS_ERROR_CONNECTING)) return SiteLogin::Cancelled;
            continue;
        }
        status(LoadStringText(IDS_STATUS_LOGGING_ON));
        CString user = profile.m_strLogin;
        if (useFirewall && firewallType == 0) user += "@" + profile.m_strHost;
        if (!socket->Login(user, profile.m_strPassword)) {
            if (!failAttempt(IDS_ERROR_LOGGING_ON)) return SiteLogin::Cancelled;
            continue;
        }
        if (cancelled()) return SiteLogin::Cancelled;
        // The cancel ends the connect only; later waits answer to the abort.
        socket->m_hCancelEvent = nullptr;
        return SiteLogin::LoggedIn;
    }
    if (attempts >= 2) {
        CString text;
        text.Format(LoadStringText(IDS_UNABLE_TO_CONNECT), name, attempts);
        Log(text);
    }
    connecting(FALSE);
    context.adopt(nullptr);
    return Signalled(context.stopEvent) ? SiteLogin::Stopped : SiteLogin::Failed;
}

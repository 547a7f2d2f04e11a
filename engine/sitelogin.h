// Connecting to a profile's site and logging in, attempt after attempt, for
// the connection thread and the transfer workers alike: the profile's number
// of attempts and delay between them, the firewall the settings name when the
// profile uses one, and the log lines of every attempt.
#pragma once

#include <functional>

#include "conprofile.h"
#include "cstring.h"
#include "sync.h"

class CFTPControlSocket;

struct SiteLoginContext {
    HANDLE stopEvent = nullptr;     // ends the attempts (and the waits inside them)
    HANDLE cancelEvent = nullptr;   // the user's cancel: ends them too; may be NULL
    DWORD retryDelayUnitMs = 1000;  // one second of the profile's delay
    // Takes ownership of each attempt's new socket as soon as it exists, and
    // is called with nullptr to drop the one it holds (a failed attempt).
    std::function<void(CFTPControlSocket*)> adopt;
    std::function<void(LPCTSTR)> status;   // status texts; may be empty
    std::function<void(BOOL)> connecting;  // TRUE while a connect runs; may be empty
    bool failSocket = false;               // test seam: making the socket fails
    CString* failure = nullptr;            // gets the log line of the failure that ended the last attempt
};

enum class SiteLogin {
    LoggedIn,  // the adopted socket is connected and logged in
    Failed,    // every attempt failed; nothing adopted
    Stopped,   // the stop event ended the attempts; nothing adopted
    Cancelled, // the cancel event ended them (logged, in the status); nothing adopted
    NoSocket,  // a socket could not be made ("Error creating socket" logged)
};

SiteLogin ConnectAndLoginSite(const CConProfile& profile, const SiteLoginContext& context);

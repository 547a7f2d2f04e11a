// The ready-made anonymous profiles of well-known public FTP archives, offered
// when no connection profile exists yet. Written straight into the profile
// store, HKEY_CURRENT_USER\Software\Corvane\Profiles\<name>.
#pragma once

#include "wintypes.h"

// Writes the fourteen sample rows in order, whatever each write gives; TRUE.
BOOL CreateSampleProfiles();

// Writes Host, Login ("anonymous" for an empty user), Type (the stored form of
// password, for an anonymous user only), InitialPath, AnonLogin and, when
// given, Description; other values of an existing profile stay. FALSE, nothing
// written, for a name that is not one key name or a key that cannot be made;
// a failing write ends the profile, the values before it stay, and still TRUE.
BOOL WriteSampleProfile(LPCTSTR name, LPCTSTR host, LPCTSTR user, LPCTSTR password, LPCTSTR initialFolder,
                        LPCTSTR description);

// The one-time conversion of clear-text profile passwords into the stored
// password form.
#pragma once

#include "wintypes.h"

// For every profile under HKEY_CURRENT_USER\Software\Corvane\Profiles that
// is not anonymous, a non-empty "Password" is written encoded as "Type";
// "Password" is then deleted (also from anonymous profiles and when empty),
// except from a profile whose "Type" could not be written. Then Settings
// "Secure" = 1 and TRUE. FALSE, with "Secure" left alone so that the next
// start tries again, when the profile keys cannot be opened or listed.
BOOL SecureStoredPasswords();

// Rules for remote names that become local paths, and the remote paths that
// links lead to.
#pragma once

#include "cstring.h"
#include "helpers.h"  // IsPlainName
#include "wintypes.h"

class CFTPItem;

// The folder and the name joined by "/" (no second "/" when the folder ends
// in one).
CString JoinLocalPath(const CString& folder, const CString& name);

// The remote path with "." and ".." steps resolved and ending in "/"; a
// relative path is taken from base (a folder's path key). ".." above the
// root stays at the root.
CString NormalizeRemoteFolder(const CString& path, const CString& base);

// The folder a link entry leads to (a path key); empty when it is not a link
// or names no target.
CString LinkTargetFolder(const CFTPItem& item);

// The name has the 8.3 form: one to eight characters, optionally a dot and up
// to three more, all of them letters, digits or one of !#$%&'()-@^_`{}~.
BOOL IsShortFormName(const CString& name);

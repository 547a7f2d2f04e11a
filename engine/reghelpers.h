// Registry helpers shared by the main program and the setup: open, create,
// read, write and delete keys given as one backslash-separated path below a
// root key.
//
// This source is built twice; only the main program has RegKeyPathExists,
// only the setup has WriteRegString and DeleteRegKeyTree.
//
// A key path is components separated by "\"; a trailing "\" adds nothing and
// an empty component between two "\" stays at the same key. A returned key
// belongs to the caller, who closes it with RegCloseKey (closing a root does
// nothing, so a returned root may be closed too). Failures come back as NULL
// or FALSE; a walk that fails half way leaves no key open.
#pragma once

#include <memory>

#include "cstring.h"
#include "registry.h"
#include "wintypes.h"

// Closes a key at the end of its owner's life.
struct RegKeyCloser {
    void operator()(HKEY key) const {
        if (key) RegCloseKey(key);
    }
};
using UniqueRegKey = std::unique_ptr<HKEY__, RegKeyCloser>;

// The last component of path, opened with KEY_ALL_ACCESS. Leading "\" are
// dropped. An empty (or NULL) path gives root itself; a path of "\" only
// gives NULL, as does a component that does not open.
HKEY OpenRegKeyPath(HKEY root, LPCTSTR path);

// As OpenRegKeyPath, creating each missing component. Components created
// before a failing one stay.
HKEY CreateRegKeyPath(HKEY root, LPCTSTR path);

// TRUE when key holds a REG_SZ value of that name; out then holds its bytes
// up to the first NUL (all of them when the value has no NUL). An empty name
// (the key's default value), a missing value and a value of another type are
// FALSE with out untouched.
BOOL ReadRegString(HKEY key, LPCTSTR name, CString& out);

#ifndef CORVANE_SETUP_BUILD

// Every component of path opens for reading. Leading "\" are not dropped
// (an empty first component stays at root). An empty path is TRUE.
BOOL RegKeyPathExists(HKEY root, LPCTSTR path);

#else

// Stores text as REG_SZ with its terminating NUL; an empty name writes the
// key's default value.
BOOL WriteRegString(HKEY key, LPCTSTR name, LPCTSTR text);

// Deletes the key at name (a name or a path below parent) and everything
// below it, depth first. FALSE when the key does not open, when name is
// empty or "\" only (that would be parent itself), or at the first sub-key
// that cannot be deleted; what was deleted before stays deleted.
BOOL DeleteRegKeyTree(HKEY parent, LPCTSTR name);

#endif

// The drop folder offered on a drag out of the file list, and the drop file
// the copy hook writes into it: one line, the copy's destination (a path
// ending in the component "kivodrop") followed by CR LF.
#pragma once

#include <functional>

#include "cstring.h"
#include "wintypes.h"

// tempPath (the instance's private temporary folder) + "kivodrop": made
// 0700 when missing, never through a link, and emptied of a drop file left
// by an earlier drag. The folder's path (no trailing "/"), or empty when it
// cannot be made or is not a folder of its own.
CString PrepareDropFolder(const CString& tempPath);

// Waits at most timeoutMs for dropFolder/kivodrop.dir to hold one whole line
// ended by CR LF, calling serveEvents between looks, and deletes the file.
// The result is the destination's parent folder with a trailing "/", when
// the line is an absolute path whose last component is exactly "kivodrop"
// and whose parent is an existing folder; anything else gives an empty
// result and a log line.
CString ReadDropTarget(const CString& dropFolder, DWORD timeoutMs, const std::function<void()>& serveEvents);

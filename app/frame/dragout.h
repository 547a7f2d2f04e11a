// The drag of the selected entries out of the file list onto the desktop.
// The drag offers two formats and no file list: the direct-save format
// (XdndDirectSave0) that X11 file managers such as Thunar, PCManFM and Caja
// answer with the place they want the file saved, and a private format
// holding a drop folder of the drag's own, for our shell host, whose copy
// hook writes the copy's destination into the drop folder's drop file. The
// entries are downloaded into the folder the drop names, asking before any
// local file is replaced. A drop on anything else does nothing.
#pragma once

#include <string>

class CFTPList;
class wxWindow;

// The format carrying the drop folder's path (UTF-8, no NUL).
constexpr const char* kDropFolderFormat = "application/x-corvane-dropfolder";
// The name a direct-save target is offered, and the drop folder's name.
constexpr const char* kDropName = "kivodrop";

// Runs the drag of list's selected entries from control (which reports the
// drag's start with the mouse button held down), showing row's icon under
// the pointer, and downloads them where the drop lands. Returns when the
// drag and the reading of its destination are over; the downloads then run.
void DragOutSelection(CFTPList& list, wxWindow* control, long row, int button = 1);

// The folder (with a trailing "/") a direct-save target's answer names: a
// local file:// URI (host empty or "localhost", percent-encoded) of an
// absolute path whose last component is exactly kDropName and whose parent
// is an existing folder. Empty for anything else.
std::string DirectSaveFolder(const std::string& uri);

// Whether path is, on disk, the drop folder of a drag of this process under
// way (same device and inode, whatever its name or the way to it).
bool IsOwnDropFolder(const std::string& path);

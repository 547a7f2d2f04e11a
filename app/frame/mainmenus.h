// The main window's menu bar, tool bar and accelerator table, with the
// command ids they give the program's commands (designed ids; the toolkit
// gets them through WxCommandId).
#pragma once

#include <wx/accel.h>

#include <vector>

class wxMenuBar;
class wxToolBar;

enum : int {
    ID_TOOLS_CONNECT = 32771,
    ID_VIEW_REFRESH = 32772,
    ID_VIEW_LARGE_ICONS = 32774,
    ID_VIEW_SMALL_ICONS = 32775,
    ID_VIEW_LIST = 32776,
    ID_VIEW_DETAILS = 32777,
    ID_VIEW_OPTIONS = 32778,
    ID_TOOLS_DISCONNECT = 32780,
    ID_UP_ONE_LEVEL = 32785,
    ID_AUTO_ARRANGE_ICONS = 32790,
    ID_FILE_DOWNLOAD_TO = 32795,
    ID_FILE_DELETE = 32796,
    ID_FILE_RENAME = 32797,
    ID_FILE_PROPERTIES = 32798,
    ID_TOOLS_GOTO = 32804,
    ID_FILE_SAVE_LOG_AS = 32814,
    ID_TOOLS_IMPORT = 32816,
    ID_TOOLS_REMEMBER = 32822,
    ID_FIND_FILES = 32824,
    ID_WINDOW_TRANSFER_MANAGER = 32826,
    ID_FILE_DOWNLOAD = 32827,
    ID_TOOLS_BINARY = 32832,
    ID_TOOLS_ASCII = 32833,
    ID_FILE_UPLOAD = 32838,
    ID_EDIT_SELECT_ALL = 32842,
    ID_TOOLS_CANCEL = 32846,
    ID_TOOLS_DEBUG = 32847,
    ID_TOOLS_QUICK_CONNECT = 32848,
    ID_TOOLS_QUOTE = 32851,
    ID_FILE_NEW_WINDOW = 32854,
    ID_HELP_CONTENTS = 32856,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_HELP_FINDER = 57667,
    ID_CONTEXT_HELP = 57669,
    ID_HELP = 57670,
    ID_DEFAULT_HELP = 57671,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};

// The recently used profiles sit between the two separators after this
// item of the File menu.
constexpr int kRecentAfterId = 32797;

// The menu bar: every item with its designed id and status-line prompt.
wxMenuBar* CreateMainMenuBar();
// Fills the tool bar with its 24 entries (icons of the desktop theme) and
// realizes it.
void FillMainToolBar(wxToolBar* toolbar);
// The accelerator entries, commands as the toolkit's ids.
std::vector<wxAcceleratorEntry> MainAcceleratorEntries();

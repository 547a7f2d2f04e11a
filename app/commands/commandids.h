// The program's command ids, shared by the main window, the document and the
// dialogs, and their mapping to the toolkit's ids.
#pragma once

#include "wintypes.h"

// The toolkit takes command ids below 0x7FFF only: a designed command id
// (32768 and up) is that much lower in the menus.
constexpr int kWxCommandOffset = 30000;
constexpr int WxCommandId(int id) { return id - kWxCommandOffset; }

// The commands of the menu bar, the tool bar and the accelerators.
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

// The main window's own commands.
enum : int {
    ID_VIEW_FTPLOG = 32803,
    ID_WINDOW_TREE = 32805,
    ID_WINDOW_LIST = 32806,
    ID_WINDOW_FTPLOG = 32807,
    ID_WINDOW_VSPLIT = 32812,
    ID_WINDOW_HSPLIT = 32813,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// The first command of the recently used profiles.
constexpr UINT ID_FILE_MRU_FILE1 = 57616;

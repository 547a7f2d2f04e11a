#include "mainmenus.h"

#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "corvaneapp.h"
#include "corvanedoc.h"
#include "mainframe.h"

namespace {

struct Item {
    int id;  // 0: a separator
    const char* label;
    const char* prompt;  // status-line prompt, then "\n" and the tool tip
};

// The prompt before the tool tip.
wxString Prompt(const char* text) {
    const wxString all = wxString::FromUTF8(text ? text : "");
    return all.BeforeFirst('\n');
}

void AppendItems(wxMenu* menu, std::initializer_list<Item> items) {
    for (const Item& item : items) {
        if (item.id == 0) menu->AppendSeparator();
        else menu->Append(WxCommandId(item.id), wxString::FromUTF8(item.label), Prompt(item.prompt));
    }
}

struct Tool {
    int id;  // 0: a separator
    const char* prompt;
    wxArtID art;
    const char* themeIcon;  // tried first; the art id when the theme lacks it
};

const Tool kTools[] = {
    {ID_UP_ONE_LEVEL, "Goes to the folder one level up.\nUp One Level", wxART_GO_DIR_UP, "go-up"},
    {ID_TOOLS_GOTO, "Opens a different folder\nGo to", wxART_GO_FORWARD, "go-jump"},
    {ID_VIEW_REFRESH, "Refresh item information.\nRefresh", wxART_REFRESH, "view-refresh"},
    {0, nullptr, wxART_MISSING_IMAGE, nullptr},
    {ID_TOOLS_CONNECT, "Connect to an FTP server\nConnect", wxART_EXECUTABLE_FILE, "network-connect"},
    {ID_TOOLS_DISCONNECT, "Disconnect from FTP server\nDisconnect", wxART_CLOSE, "network-disconnect"},
    {ID_TOOLS_CANCEL, "Cancel all pending commands\nCancel", wxART_STOP, "process-stop"},
    {ID_TOOLS_QUICK_CONNECT, "Quick Connect\nQuick Connect", wxART_GO_FORWARD, "network-server"},
    {0, nullptr, wxART_MISSING_IMAGE, nullptr},
    {ID_FILE_DOWNLOAD_TO, "Download the selected items to a specified folder\nDownload To", wxART_FILE_SAVE_AS,
     "document-save-as"},
    {ID_FILE_DOWNLOAD, "Download the selected items to the default download path\nDownload", wxART_GO_DOWN,
     "go-down"},
    {ID_FILE_UPLOAD, "Upload Files to the Current Folder\nUpload", wxART_GO_UP, "go-up"},
    {ID_FILE_DELETE, "Deletes the selected items.\nDelete", wxART_DELETE, "edit-delete"},
    {ID_FILE_PROPERTIES, "Displays the properties of the selected items.\nProperties", wxART_INFORMATION,
     "document-properties"},
    {0, nullptr, wxART_MISSING_IMAGE, nullptr},
    {ID_VIEW_LARGE_ICONS, "Displays items by using large icons.\nLarge Icons", wxART_NORMAL_FILE, "view-grid"},
    {ID_VIEW_SMALL_ICONS, "Displays items by using small icons.\nSmall Icons", wxART_LIST_VIEW,
     "view-list-compact"},
    {ID_VIEW_LIST, "Displays items in a list\nList", wxART_LIST_VIEW, "view-list"},
    {ID_VIEW_DETAILS, "Displays information about each item in the window.\nDetails", wxART_REPORT_VIEW,
     "view-list-details"},
    {0, nullptr, wxART_MISSING_IMAGE, nullptr},
    {ID_TOOLS_ASCII, "Set Transfer Mode to Ascii\nAscii Mode", wxART_NORMAL_FILE, "text-x-generic"},
    {ID_TOOLS_BINARY, "Set Transfer Mode to Binary\nBinary Mode", wxART_EXECUTABLE_FILE,
     "application-x-executable"},
    {0, nullptr, wxART_MISSING_IMAGE, nullptr},
    {ID_VIEW_FTPLOG, "Show or hide the FTP Log\nFTP Log", wxART_HELP_PAGE, "utilities-terminal"},
};

wxBitmap ToolBitmap(const Tool& tool, const wxSize& size) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(tool.themeIcon, wxART_TOOLBAR, size);
    if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(tool.art, wxART_TOOLBAR, size);
    if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_TOOLBAR, size);
    return bitmap;
}

}  // namespace

wxMenuBar* CreateMainMenuBar() {
    auto* file = new wxMenu;
    AppendItems(file, {
                          {ID_FILE_NEW_WINDOW, "&New Window", "Opens a new Corvane window\\New Window"},
                          {32800, "&Open", "Explore"},
                          {32799, "&Quick View", "Displays a preview of the selected items."},
                          {32815, "Create &Shortcut", "Create a shortcut to the selected folder on the desktop."},
                          {ID_FILE_DOWNLOAD, "Do&wnload", "Download the selected items to the default download path"},
                          {ID_FILE_DOWNLOAD_TO, "Download &To...", "Download the selected items to a specified folder"},
                          {ID_FILE_UPLOAD, "&Upload...", "Upload Files to the Current Folder"},
                          {ID_FILE_SAVE_LOG_AS, "Save &Log As...", "Saves the FTP log file"},
                          {0, nullptr, nullptr},
                      });
    auto* fileNew = new wxMenu;
    AppendItems(fileNew, {{32819, "&Folder", "Creates a new, empty folder."}});
    file->AppendSubMenu(fileNew, "N&ew");
    AppendItems(file, {
                          {ID_FILE_DELETE, "&Delete", "Deletes the selected items."},
                          {ID_FILE_RENAME, "&Rename", "Rename"},
                          {0, nullptr, nullptr},
                          {ID_FILE_PROPERTIES, "&Properties", "Displays the properties of the selected items."},
                          {0, nullptr, nullptr},
                      });
    file->Append(wxID_EXIT, "E&xit");

    auto* edit = new wxMenu;
    AppendItems(edit, {
                          {ID_EDIT_SELECT_ALL, "Select &All\tCtrl+A", "Selects all items in the window"},
                          {32843, "&Invert Selection", "Reverses which items are selected and which are not"},
                      });

    auto* view = new wxMenu;
    view->AppendCheckItem(WxCommandId(ID_VIEW_FTPLOG), "&FTP Log", "Show or hide the FTP Log");
    view->AppendCheckItem(WxCommandId(ID_VIEW_TOOLBAR), "&Toolbar", "Show or hide the toolbar");
    view->AppendCheckItem(WxCommandId(ID_VIEW_STATUS_BAR), "&Status Bar", "Show or hide the status bar");
    view->AppendSeparator();
    // The view styles carry the radio mark of the current one.
    view->AppendRadioItem(WxCommandId(ID_VIEW_LARGE_ICONS), "Lar&ge Icons", "Displays items by using large icons.");
    view->AppendRadioItem(WxCommandId(ID_VIEW_SMALL_ICONS), "S&mall Icons", "Displays items by using small icons.");
    view->AppendRadioItem(WxCommandId(ID_VIEW_LIST), "&List", "Displays items in a list");
    view->AppendRadioItem(WxCommandId(ID_VIEW_DETAILS), "&Details",
                          "Displays information about each item in the window.");
    view->AppendSeparator();
    auto* arrange = new wxMenu;
    AppendItems(arrange, {
                             {32781, "by &Name", "Sorts items by name."},
                             {32808, "by D&escription", "Sorts items by description."},
                             {32783, "by &Size", "Sorts items by size from smallest to largest."},
                             {32782, "by &Type", "Sorts items by type."},
                             {32784, "by &Date", "Sorts items by date from oldest to most recent."},
                             {32811, "by &Permissions", "Sorts items by permissions."},
                             {32809, "by &Owner", "Sorts items by owner."},
                             {32810, "by &Group", "Sorts items by group."},
                             {0, nullptr, nullptr},
                         });
    arrange->AppendCheckItem(WxCommandId(ID_AUTO_ARRANGE_ICONS), "&Auto Arrange", "Arranges the icons automatically.");
    view->AppendSubMenu(arrange, "Arrange &Icons");
    AppendItems(view, {
                          {0, nullptr, nullptr},
                          {ID_VIEW_REFRESH, "&Refresh", "Refresh item information."},
                          {ID_VIEW_OPTIONS, "&Options...", "Changes the display options for this window."},
                      });

    auto* tools = new wxMenu;
    auto* find = new wxMenu;
    AppendItems(find, {{ID_FIND_FILES, "&Files on the Internet...", "Find Files on the Internet Using fpArchie"}});
    tools->AppendSubMenu(find, "&Find");
    AppendItems(tools, {
                           {0, nullptr, nullptr},
                           {ID_TOOLS_CONNECT, "&Connect...", "Connect to an FTP server"},
                           {ID_TOOLS_QUICK_CONNECT, "&Quick Connect...", "Quick Connect"},
                           {ID_TOOLS_DISCONNECT, "&Disconnect", "Disconnect from FTP server"},
                           {ID_TOOLS_CANCEL, "Ca&ncel", "Cancel all pending commands"},
                           {ID_TOOLS_QUOTE, "Q&uote", "Send an arbitrary command to the server"},
                           {0, nullptr, nullptr},
                           {ID_TOOLS_GOTO, "&Go to...", "Opens a different folder"},
                           {ID_TOOLS_REMEMBER, "&Remember", "Sets the current folder as the initial path for this profile"},
                           {0, nullptr, nullptr},
                       });
    // The transfer type in use carries the check mark.
    tools->AppendCheckItem(WxCommandId(ID_TOOLS_ASCII), "&Ascii", "Set Transfer Mode to Ascii");
    // Named in full from the start: a menu is sized before its first update.
    tools->AppendCheckItem(WxCommandId(ID_TOOLS_BINARY), wxString::FromUTF8(CCorvaneDoc::BinaryItemLabel().c_str()),
                           "Set Transfer Mode to Binary");
    AppendItems(tools, {
                           {0, nullptr, nullptr},
                           {ID_TOOLS_IMPORT, "&Import...", "Import connection profiles"},
                           {ID_TOOLS_DEBUG, "Debu&g", "Debug"},
                       });

    auto* window = new wxMenu;
    AppendItems(window, {
                            {ID_WINDOW_TREE, "&Tree", "Set focus to Tree pane"},
                            {ID_WINDOW_LIST, "&List", "Set focus to List pane"},
                            {ID_WINDOW_FTPLOG, "&FTP Log", "Set focus to Log pane"},
                            {ID_WINDOW_TRANSFER_MANAGER, "Transfer &Manager", "Open the Transfer Manager"},
                            {0, nullptr, nullptr},
                            {ID_WINDOW_VSPLIT, "&Vertical Split", "Activate the vertical splitter bar."},
                            {ID_WINDOW_HSPLIT, "&Horizontal Split", "Activate the horizontal splitter bar."},
                        });

    auto* help = new wxMenu;
    AppendItems(help, {
                          {ID_HELP_CONTENTS, "&Contents", "Displays help contents"},
                          {ID_HELP_FINDER, "&Topics", "List help topics"},
                          {0, nullptr, nullptr},
                          {ID_APP_ABOUT, "&About Corvane...", "Display program information"},
                      });

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(view, "&View");
    bar->Append(tools, "&Tools");
    bar->Append(window, "&Window");
    bar->Append(help, "&Help");
    return bar;
}

void FillMainToolBar(wxToolBar* toolbar) {
    const wxSize size = toolbar->FromDIP(wxSize(16, 16));
    toolbar->SetToolBitmapSize(size);
    for (const Tool& tool : kTools) {
        if (tool.id == 0) {
            toolbar->AddSeparator();
            continue;
        }
        const wxString all = wxString::FromUTF8(tool.prompt);
        wxItemKind kind = wxITEM_NORMAL;
        if (tool.id == ID_VIEW_FTPLOG || tool.id == ID_TOOLS_ASCII || tool.id == ID_TOOLS_BINARY) kind = wxITEM_CHECK;
        else if (tool.id >= ID_VIEW_LARGE_ICONS && tool.id <= ID_VIEW_DETAILS) kind = wxITEM_RADIO;
        toolbar->AddTool(WxCommandId(tool.id), all.AfterFirst('\n'), ToolBitmap(tool, size), wxNullBitmap, kind,
                         all.AfterFirst('\n'), all.BeforeFirst('\n'));
    }
    toolbar->Realize();
}

std::vector<wxAcceleratorEntry> MainAcceleratorEntries() {
    struct Key {
        int flags;
        int key;
        int id;
    };
    static const Key keys[] = {
        {wxACCEL_CTRL, 'A', ID_EDIT_SELECT_ALL},  {wxACCEL_CTRL, 'G', ID_TOOLS_GOTO},
        {wxACCEL_NORMAL, WXK_F2, ID_FILE_RENAME}, {wxACCEL_NORMAL, WXK_F5, ID_VIEW_REFRESH},
        {wxACCEL_ALT, WXK_RETURN, ID_FILE_PROPERTIES},
        {wxACCEL_NORMAL, WXK_F6, ID_NEXT_PANE},   {wxACCEL_SHIFT, WXK_F6, ID_PREV_PANE},
        {wxACCEL_NORMAL, WXK_F1, ID_HELP},        {wxACCEL_SHIFT, WXK_F1, ID_CONTEXT_HELP},
        {wxACCEL_CTRL, 'N', ID_FILE_NEW},         {wxACCEL_CTRL, 'O', ID_FILE_OPEN},
        {wxACCEL_CTRL, 'S', ID_FILE_SAVE},        {wxACCEL_CTRL, 'C', ID_EDIT_COPY},
        {wxACCEL_CTRL, WXK_INSERT, ID_EDIT_COPY}, {wxACCEL_CTRL, 'V', ID_EDIT_PASTE},
        {wxACCEL_SHIFT, WXK_INSERT, ID_EDIT_PASTE}, {wxACCEL_CTRL, 'X', ID_EDIT_CUT},
        {wxACCEL_SHIFT, WXK_DELETE, ID_EDIT_CUT}, {wxACCEL_CTRL, 'Z', ID_EDIT_UNDO},
        {wxACCEL_ALT, WXK_BACK, ID_EDIT_UNDO},
    };
    std::vector<wxAcceleratorEntry> entries;
    for (const Key& k : keys) entries.emplace_back(k.flags, k.key, WxCommandId(k.id));
    return entries;
}

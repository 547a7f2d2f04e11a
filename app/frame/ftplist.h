// CFTPList: the file list pane: a description bar naming the folder above
// the entries of the current remote folder, in one of four view styles
// (large icons, details with eight columns, small icons, list), sorted by a
// column in either direction, with a busy indicator in place of the list
// while the folder is being listed. It carries the commands on the selected
// entries (open, download, delete, rename, desktop shortcut, view styles,
// sort orders), uploads files and folders dropped from the desktop into the
// current folder, downloads entries dragged out onto the desktop where they
// are dropped, and keeps the file-type cache of its image lists.
#pragma once

#include <wx/imaglist.h>
#include <wx/panel.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cstring.h"
#include "view.h"

class CFTPEntries;
class CFTPItem;
class CItemGenPage;
class CListCtrl;
class CConfirmDeleteDlg;
class CReplaceDlg;
struct CDownloadReq;
struct DesktopFileType;
class wxActivityIndicator;
class wxMenu;
class wxStaticText;
class wxUpdateUIEvent;

// View styles, as Settings "ListStyle" stores them.
enum ListStyle { STYLE_LARGE_ICONS = 0, STYLE_DETAILS = 1, STYLE_SMALL_ICONS = 2, STYLE_LIST = 3 };

// Columns of the details style; a column's sort code is its index.
enum ListColumn {
    COL_NAME,
    COL_DESCRIPTION,
    COL_SIZE,
    COL_TYPE,
    COL_DATE,
    COL_PERMISSIONS,
    COL_OWNER,
    COL_GROUP,
    COL_COUNT
};

// The size cell: whole kilobytes, a remainder counting as one more ("%iKB").
wxString SizeText(ULONGLONG bytes);

class CFTPList : public wxPanel, public CView {
public:
    // What the sorts by name, size and date read of a row, taken when it is
    // added: a sort then touches no entry but for ties.
    struct RowFacts {
        std::uint64_t nameHead[2];   // the name's first 16 characters, lower-cased
        std::uint64_t nameBytes[2];  // the same as they are
        ULONGLONG size;
        double time;
        int status;
        bool folder;
    };

    explicit CFTPList(wxWindow* parent);
    ~CFTPList() override;

    void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) override;
    // The pane's focus is the list control's.
    void SetFocus() override;

    // The rows, in the order shown (every style).
    long RowCount() const { return static_cast<long>(m_rows.size()); }
    wxString RowText(long row, long column) const;
    int RowImage(long row) const;
    CFTPItem* RowEntry(long row) const;
    long RowOf(const CFTPItem* entry) const;
    // The "New Folder" row, the one row without an entry, while its name is
    // typed; RemoveNewFolderRow drops it (the list control does when the
    // edit ends).
    bool IsNewFolderRow(long row) const;
    void RemoveNewFolderRow(long row);

    // The image (in both image lists) and type text for a file extension
    // with its leading period, or "": 1 and "File" for none, the generic
    // file image 1 and "EXT File" for a type the desktop does not know. A
    // non-empty typeText is kept. Types are cached by the lower-cased
    // extension for the life of the view: at most 257 with an image of their
    // own (after that new types get the generic image, with a message once a
    // fill) and as many again without one.
    int GetTypeIcon(LPCTSTR extension, CString& typeText);
    CListCtrl* GetListCtrl() const { return m_pList; }
    wxImageList* GetLargeImages() const { return m_pLargeImages.get(); }
    wxImageList* GetSmallImages() const { return m_pSmallImages.get(); }

    // For CFTPDir::FillListView and CFTPItem::AddToList: a fill appends rows
    // and stops when the generation changes (the view took up other rows).
    void KeepEntries(std::shared_ptr<const CFTPEntries> entries);
    // The entries the rows show, kept alive as long as the result is held.
    std::shared_ptr<const CFTPEntries> Entries() const { return m_entries; }
    void AppendRow(CFTPItem* entry);
    unsigned FillGeneration() const { return m_nGeneration; }
    // Ends a fill under way at its next look at the generation; the rows
    // added so far stay.
    void StopFill() { ++m_nGeneration; }
    // Serves the window's events when a fill has kept them waiting for a
    // while; the view may be gone afterwards (its LifeToken expired).
    void ServeUi();
    std::weak_ptr<const void> LifeToken() const { return m_life; }

    // Commands.
    // A file opens through the document; a folder becomes the current one.
    void OpenEntry(CFTPItem* entry);
    // Double-click and Enter: a file downloads the selection to targets the
    // user picks, a folder opens.
    void ActivateFocused();
    // Download (into the profile's download folder) or Download To (asking
    // for each entry's local path) of the selected entries.
    void DownloadSelection(BOOL askTarget);
    // Asks, then deletes the selected entries and lists the folder again.
    void DeleteSelection();
    // A desktop entry that opens this profile in the folder entry.
    void CreateDesktopShortcut(CFTPItem* entry);
    void RenameFocused();
    // While connected: a "New Folder" row on top with its name in edit.
    void NewFolder();
    // The General page of the entry's properties, its texts set (not yet
    // created); Properties shows it in a sheet of its own.
    std::unique_ptr<CItemGenPage> MakePropertiesPage(CFTPItem* entry) const;
    void ShowProperties(CFTPItem* entry);
    void SelectAll();
    void InvertSelection();
    void ToggleLinkType();
    // The parent of the shown folder becomes current.
    void GoUp();
    void SetListStyle(int style);
    // A click on the column's header: ascending, or descending when the
    // list is sorted ascending by it already.
    void ClickColumn(int column);
    // Arrange Icons: ascending by the column.
    void ArrangeBy(int column);
    void ToggleAutoArrange();
    // Settings "DescBar" again, and the layout.
    void OnOptionsChanged();
    void ShowBusyAnimation();
    // The context menu at a point of the list control (client coordinates);
    // wxDefaultPosition: from the keyboard, at KeyboardMenuPoint.
    void ShowContextMenu(const wxPoint& point);
    // The focused row's icon centre, or a quarter of the list's width and
    // height without one.
    wxPoint KeyboardMenuPoint() const;
    // A key the list handles itself; false: not one of them.
    bool HandleKey(int keyCode, int modifiers);

    CFTPItem* FocusedEntry() const;
    std::vector<CFTPItem*> SelectedEntries() const;
    CFTPDir* GetFolder() const { return m_pFolder; }
    int GetSort() const { return m_nSort; }
    int GetListStyle() const { return m_nListStyle; }
    bool IsBusy() const { return m_pAnimate != nullptr; }
    bool HasDescBar() const { return m_bDescBar; }
    wxStaticText* GetDescBar() const { return m_pDescBar; }

    std::function<void()> m_onTab;  // Tab: the log pane takes the focus
    // Download To: the local path for a file entry, or the folder a folder
    // entry goes into (path holds the proposal); false cancels the command.
    // Unset: a save dialog, or a folder chooser for a folder.
    std::function<bool(CFTPItem* entry, wxString& path)> m_askTarget;
    // Answers Confirm File Delete (IDOK or IDCANCEL). Unset: the dialog.
    std::function<int(CConfirmDeleteDlg& dialog)> m_askDelete;
    // Shows a context menu at a point of the list control. Unset: PopupMenu.
    std::function<void(wxMenu& menu, const wxPoint& point)> m_showMenu;
    // Looks up a file type (extension without its period). Unset: the
    // desktop's MIME database.
    std::function<bool(const wxString& extension, DesktopFileType& type)> m_lookUpType;
    // Whether the server's commands are offered. Unset: the document has a
    // connection.
    std::function<bool()> m_isConnected;

    BOOL m_bQuickViewPlus = FALSE;  // the application's, when the pane was made: "Quick View Plus"

    // --- Downloads of selected entries: local files already there (downloadselection.cpp) ---
    // One command's state of the questions.
    struct ReplaceAsking {
        bool yesToAll = false;  // later replace questions of the command answer Yes unasked
        // A drop onto the desktop: the main window comes to the top before
        // each question, and the resume question is system-modal.
        bool fromDrop = false;
    };
    enum ExistingAnswer { EXISTING_KEEP, EXISTING_SKIP, EXISTING_CANCEL };
    // Whether a request is kept. A folder or a missing local file is kept
    // unasked; a shorter local file asks whether to resume it (No: fetched
    // whole), any other whether to replace it (Yes, Yes to All: fetched
    // whole; No: skipped). Nothing on disk changes here: the download takes
    // the old file's place only once it has arrived whole. Cancel: the
    // command ends and downloads nothing.
    ExistingAnswer CheckExistingFile(CDownloadReq& request, ReplaceAsking& asking);
    // Hands the kept requests to the document in order, under a wait cursor.
    void StartDownloads(const std::vector<CDownloadReq>& requests);
    // Answers Confirm File Replace (IDYES, CReplaceDlg::IDYESTOALL, IDNO or
    // IDCANCEL). Unset: the dialog.
    std::function<int(CReplaceDlg& dialog)> m_askReplace;
    // --- end of downloads of selected entries ---

private:
    struct CachedType {
        CString text;
        int image = 1;  // 1: the generic file image
    };

    void MakeListCtrl(int style);
    // Where files dropped on the list go: the current folder; null without
    // a connection.
    CFTPDir* DropFolder() const;
    void InsertColumns();
    void SaveColumnWidths() const;
    // A designed default width in pixels of the original list font, in
    // pixels of the control's font.
    int ScaledDefaultWidth(int designed) const;
    void LayOut();
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnCommand(wxCommandEvent& event);
    // The states of the list's commands, in the window's menus, tool bar and
    // the pop-up menus.
    void OnUpdateCommand(wxUpdateUIEvent& event);
    void CancelLabelEdit();
    void HideBusyAnimation();

    // Shows the folder's entries, sorted; selected names stay selected when
    // it is the folder shown already.
    // FALSE: events served meanwhile closed the view or showed other rows.
    bool Fill(CFTPDir* folder);
    void ClearRows();
    // Sorts the rows and shows them again, keeping the selection.
    void Sort();
    // Gives the control the row count (it reads the rows when it draws them).
    void Populate();
    void Reselect(const std::vector<CFTPItem*>& selected, const CFTPItem* focused);
    void FocusTopRowIfNone();
    std::vector<long> SelectedRows() const;
    long FocusedRow() const;
    std::unique_ptr<wxMenu> MakeContextMenu() const;
    // The commands the server carries out are offered and taken only with
    // a connection (m_isConnected).
    bool Connected() const;

    CFTPDir* m_pFolder = nullptr;
    std::shared_ptr<const CFTPEntries> m_entries;  // keeps the rows' entries alive
    std::vector<CFTPItem*> m_rows;
    std::vector<RowFacts> m_facts;  // m_rows[i]'s in m_facts[i]
    unsigned m_nGeneration = 0;
    bool m_bDescBar = true;
    int m_nSort = 0;
    int m_nListStyle = STYLE_LARGE_ICONS;
    bool m_bAutoArrange = true;
    wxStaticText* m_pDescBar = nullptr;
    CListCtrl* m_pList = nullptr;
    // The width each column got from its default, -1 where it got the
    // stored one; a default left as it was is not written back.
    std::array<int, COL_COUNT> m_defaultWidths{};
    wxActivityIndicator* m_pAnimate = nullptr;
    std::unique_ptr<wxImageList> m_pLargeImages;
    std::unique_ptr<wxImageList> m_pSmallImages;
    std::unordered_map<std::string, CachedType> m_types;  // by the lower-cased extension
    size_t m_nTypeImages = 0;  // the cached types with an image of their own
    bool m_bTypesFullTold = false;  // the full type cache was reported during this fill
    wxWindow* m_pUpdateSource = nullptr;  // the window whose update events this pane serves
    std::chrono::steady_clock::time_point m_lastServed;
    std::shared_ptr<const int> m_life = std::make_shared<const int>(0);
};

// Confirm File Replace: a download would replace a local file; shows both
// files' names, sizes, dates and type icons. DoModal gives IDYES, IDYESTOALL,
// IDNO, or IDCANCEL for Cancel, Escape and the close box. The dialog only
// answers; nothing on disk changes here.
#pragma once

#include <wx/bitmap.h>

#include "dialoglayout.h"
#include "datetime.h"
#include "wintypes.h"

class CFTPItem;

// What the question shows of one file.
struct CFileDesc {
    CString m_strName;  // without its folder
    ULONGLONG m_dwSize = 0;  // bytes, past 4 GB too
    COleDateTime m_date;  // local time of the last change
    wxBitmap m_hIcon;     // the large icon of the file's type
};

// One download of a command: the entry (not owned) into a local path.
struct CDownloadReq {
    CFTPItem* m_pItem = nullptr;
    CString m_strLocalPath;  // file name included
    BOOL m_bFetchWhole = FALSE;  // replaces a local file: never resumed from it
};

class CReplaceDlg : public wxDialog {
public:
    enum {
        IDC_MESSAGE = 12295,
        IDC_EXISTING_ICON = 12300,
        IDC_NEW_ICON = 12301,
        IDC_EXISTING_INFO = 12302,
        IDC_NEW_INFO = 12303,
        ID_YES = 6,
        ID_NO = 7,
        IDYESTOALL = 12807,
    };

    CReplaceDlg(const CFileDesc* existing, const CFileDesc* incoming, wxWindow* parent);
    int DoModal();

    bool TransferDataToWindow() override;

    // "%0.2fKB\r\nmodified on %s": the size in kilobytes and the date.
    static CString InfoText(const CFileDesc& file);

    CString m_strNewInfo;
    CString m_strExistingInfo;
    CString m_strMessage;
    wxBitmap m_hNewIcon;
    wxBitmap m_hExistingIcon;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnAnswer(wxCommandEvent& event);

    CDialogLayout m_layout;
    wxStaticText* m_message = nullptr;
    wxStaticText* m_existingInfo = nullptr;
    wxStaticText* m_newInfo = nullptr;
    wxStaticBitmap* m_existingIcon = nullptr;
    wxStaticBitmap* m_newIcon = nullptr;
};

// CItemGenPage: the "General" page of a remote entry's properties. The caller
// sets the texts after construction, then Create()s the page in its sheet;
// every text is read-only.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/panel.h>

#include "dialoglayout.h"
#include "wintypes.h"

class CItemGenPage : public wxPanel {
public:
    enum {
        IDC_NAME = 1001,
        IDC_ICON = 13057,
        IDC_TYPE = 13059,
        IDC_DESCRIPTION = 13060,
        IDC_SIZE = 13064,
        IDC_LOCATION = 13065,
        IDC_DATE = 13072,
        IDC_OWNER = 13073,
        IDC_GROUP = 13074,
        IDC_PERMISSIONS = 13075,
    };

    // The icon is copied; the caller keeps its own.
    explicit CItemGenPage(const wxBitmapBundle& icon);
    bool Create(wxWindow* parent);

    static const char* Caption() { return "General"; }

    CString m_strName;
    CString m_strDescription;
    CString m_strType;
    CString m_strLocation;
    CString m_strSize;
    CString m_strDate;
    CString m_strOwner;
    CString m_strGroup;
    CString m_strPermissions;
    wxBitmapBundle m_hIcon;

private:
    CDialogLayout m_layout;
};

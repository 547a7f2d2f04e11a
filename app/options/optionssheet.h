// COptionsSheet: the Options sheet, six pages of program-wide settings. It
// stands beside its owner, which takes no input while it is open but keeps
// painting and updating; the owner is told once the sheet is gone, after OK
// and Cancel alike. A page writes its settings when it is left (another tab,
// or OK while it is active); Cancel writes nothing more.
#pragma once

#include <wx/dialog.h>
#include <wx/notebook.h>

#include <functional>

#include "dialoglayout.h"

class COptionsPage;
class CTempFolder;

class COptionsSheet : public wxDialog {
public:
    enum Page { kGeneral, kPaths, kConnection, kTransfers, kFirewall, kFileTypes, kPageCount };
    enum { IDC_APPLY = wxID_APPLY };

    // temp: the program's temporary folder, which the Paths page moves.
    COptionsSheet(wxWindow* owner, CTempFolder* temp, int page = kGeneral);
    ~COptionsSheet() override;

    // Shows the sheet and disables the owner until it has closed.
    void Open();

    COptionsPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_pNotebook->GetSelection(); }
    COptionsPage* GetActivePage() const { return GetPage(GetActiveIndex()); }
    // Selects a page as a click on its tab does: the active one is left
    // first and may refuse. false when it did.
    bool SelectPage(int index);

    // OK or Cancel ended it; it is deleted soon.
    bool IsFinished() const { return m_bFinished; }
    // Runs once the sheet has been deleted.
    std::function<void()> m_onClosed;
    // The owner is going: the sheet goes with it and tells nobody.
    void ForgetOwner() {
        m_pOwner = nullptr;
        m_onClosed = nullptr;
    }

    wxNotebook* m_pNotebook;

private:
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnOK();
    void Finish();

    CDialogLayout m_layout;
    wxWindow* m_pOwner;
    bool m_bFinished = false;
    int m_nRefused = -1;  // the page that refused to be left
};

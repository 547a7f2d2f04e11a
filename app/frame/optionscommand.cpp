// CMainFrame's View/Options: the sheet beside the window, and the re-read
// once it is gone.
#include <wx/app.h>

#include "corvaneapp.h"
#include "genpage.h"
#include "mainframe.h"
#include "msgqueue.h"
#include "mainwnd.h"
#include "optionssheet.h"

void CMainFrame::OnViewOptions(int page) {
    if (m_pOptions) {
        // A sheet just closed is on its way out; its message comes.
        if (!m_pOptions->IsFinished()) m_pOptions->Raise();
        return;
    }
    CTempFolder* temp = m_pTempFolder;
    if (!temp) {
        if (auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance())) temp = &app->GetTempFolder();
    }
    m_pOptions = new COptionsSheet(this, temp, page);
    m_pOptions->m_onClosed = [this] {
        m_pOptions = nullptr;
        ::SendMessage(GetTargetHwnd(), WM_OPTIONSCHANGED, 0, 0);
    };
    m_pOptions->Open();
    if (page == COptionsSheet::kGeneral) {
        if (auto* general = dynamic_cast<CGenPage*>(m_pOptions->GetPage(page))) general->m_pEmail->SetFocus();
    }
}

void CMainFrame::DetachOptionsSheet() {
    if (!m_pOptions) return;
    m_pOptions->ForgetOwner();
    m_pOptions = nullptr;
}

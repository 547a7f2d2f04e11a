#include "sessioncommands.h"

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>

#include "archienotfounddlg.h"
#include "connectdlg.h"
#include "corvaneapp.h"
#include "corvanedoc.h"
#include "file.h"
#include "filewait.h"
#include "helpers.h"
#include "logindlg.h"
#include "logview.h"
#include "mainframe.h"
#include "mainmenus.h"
#include "msgbox.h"
#include "registry.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_OPEN_OUTPUT_FAILED = 61594;
constexpr UINT IDS_NO_EMAIL = 61609;
constexpr UINT IDS_ARCHIE_FAILED = 61613;
constexpr size_t kLogBufferSize = 4096;
constexpr const char* kArchieArchiveName = "Papa Winsock-L";
constexpr const char* kArchieFolder = "/winsock-l/Windows95/Archie";

}  // namespace

CString ParentFolderPath(const CString& path) {
    CString up = path;
    if (!up.IsEmpty() && up.Right(1) == "/") up = up.Left(up.GetLength() - 1);
    while (up.IsEmpty() || up.Right(1) != "/") {
        if (up.IsEmpty()) return CString();
        up = up.Left(up.GetLength() - 1);
    }
    return up;
}

bool CanGoUpFrom(const CString& path) { return !path.IsEmpty() && path != "/"; }

bool NeedsLoginPrompt(const CConProfile& profile) {
    if (ReadSetting(settings::kPasswordPrompt) == 0 || !profile.m_strPassword.IsEmpty()) return false;
    CString user = profile.m_strLogin;
    user.MakeUpper();
    return user != "ANONYMOUS";
}

CString ArchieCommandFromUninstall(const CString& uninstallString) {
    const int at = uninstallString.Find("/uninstall");
    if (at < 0) return CString();
    CString command = uninstallString.Left(at);
    command.Trim();
    if (command.GetLength() >= 2 && command.Left(1) == "\"" && command.Right(1) == "\"")
        command = command.Mid(1, command.GetLength() - 2);
    return command;
}

CConProfile ArchieArchiveProfile() {
    CConProfile profile(kArchieArchiveName);
    profile.m_strHost = ReadSetting(settings::kArchieHost);
    profile.m_strLogin = "anonymous";
    profile.m_strPassword = AnonymousPassword();
    profile.m_strInitialPath = kArchieFolder;
    profile.m_bAnonLogin = 1;
    return profile;
}

// ---- CMainFrame's session commands ----

int CMainFrame::RunModal(wxDialog& dialog) { return m_runModal ? m_runModal(dialog) : dialog.ShowModal(); }

bool CMainFrame::IsCommandEnabled(int id) const {
    switch (id) {
    case ID_TOOLS_CONNECT: return !m_pDoc->IsConnecting();
    case ID_TOOLS_DISCONNECT: return m_pDoc->IsConnecting() || m_pDoc->IsConnected();
    case ID_UP_ONE_LEVEL: return CanGoUpFrom(m_pDoc->GetCurrentPath());
    default: return true;
    }
}

void CMainFrame::InitialConnect(const CConProfile* profile) {
    if (profile) {
        m_pDoc->Connect(profile);
        return;
    }
    if (GetProfileString("Settings", "Email", "").IsEmpty() && ReadSetting(settings::kEmailPrompt) != 0) {
        // Yes opens the Options sheet on its General page, beside the
        // Connect dialog that follows.
        const bool yes = EngineMessageBox(LoadStringText(IDS_NO_EMAIL), MB_YESNO | MB_ICONQUESTION) == IDYES;
        WriteSetting(settings::kEmailPrompt, 0);
        if (yes) OnViewOptions(0);
    }
    if (ReadSetting(settings::kStartupConnect) != 0) OnToolsConnect();
}

void CMainFrame::OnToolsConnect() {
    CConnectDlg dlg(this);
    if (RunModal(dlg) != wxID_OK || dlg.m_strName.IsEmpty()) return;
    const CString name = dlg.m_strName;
    ConnectToProfile(name);
}

void CMainFrame::ConnectToProfile(LPCTSTR name) {
    CConProfile profile(name);
    if (m_addRecent) m_addRecent(name);
    else if (auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance())) app->AddToRecentFileList(name);
    if (!profile.Load()) return;
    if (NeedsLoginPrompt(profile)) {
        CLoginDlg dlg(profile.m_strName, this);
        dlg.m_strLogin = profile.m_strLogin;
        const int rc = RunModal(dlg);
        if (rc != wxID_OK && rc != IDOK) return;
        // For this connection only: nothing is saved.
        profile.m_strLogin = dlg.m_strLogin;
        profile.m_strPassword = dlg.m_strPassword;
    }
    wxToolBar* toolbar = GetToolBar();
    if (toolbar) toolbar->UpdateWindowUI();
    m_pDoc->Connect(&profile);
    if (toolbar) toolbar->UpdateWindowUI();
}

void CMainFrame::OnToolsDisconnect() {
    if (IsCommandEnabled(ID_TOOLS_DISCONNECT)) m_pDoc->Disconnect();
}

void CMainFrame::GoUpOneLevel() {
    const CString up = ParentFolderPath(m_pDoc->GetCurrentPath());
    if (!up.IsEmpty()) m_pDoc->GoToFolder(up, nullptr);
}

void CMainFrame::OnFileSaveLogAs() {
    CString path;
    if (m_chooseLogFile) {
        if (!m_chooseLogFile(path)) return;
    } else {
        wxFileDialog dlg(this, wxFileSelectorPromptStr, wxEmptyString, "kivo.log", wxFileSelectorDefaultWildcardStr,
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dlg.ShowModal() != wxID_OK) return;
        path = dlg.GetPath().utf8_string().c_str();
    }
    auto failed = [&path] {
        CString text;
        text.Format(LoadStringText(IDS_OPEN_OUTPUT_FAILED), path.c_str());
        EngineMessageBox(text, MB_ICONSTOP);
    };
    // Written apart in the same folder and put in the chosen file's place
    // only once whole: a failed write (a full disk) leaves no cut file there.
    CFile* out = CreateApartFile(path, 0666);
    if (!out) {
        failed();
        return;
    }
    const CString apart = out->GetFilePath();
    bool written = true;
    {
        wxBusyCursor wait;
        const std::string text = m_pLog->GetValue().utf8_string();
        try {
            for (size_t at = 0; at < text.size(); at += kLogBufferSize)
                out->Write(text.data() + at, static_cast<UINT>(std::min(kLogBufferSize, text.size() - at)));
            out->Flush();
            out->Close();
        } catch (const CFileException&) {
            out->Abort();
            written = false;
        }
    }
    delete out;
    if (!written || std::rename(apart.c_str(), path.c_str()) != 0) {
        std::remove(apart.c_str());
        failed();
    }
}

void CMainFrame::OnFindFiles() {
    if (!m_strArchiePath.IsEmpty()) {
        HANDLE process = m_runProgram ? m_runProgram(m_strArchiePath, {})
                                      : RunProgram(m_strArchiePath, {}, nullptr, SW_SHOWNORMAL);
        if (!process || process == INVALID_HANDLE_VALUE) {
            EngineMessageBox(LoadStringText(IDS_ARCHIE_FAILED), MB_ICONSTOP);
            return;
        }
        CloseHandle(process);
        return;
    }
    CArchieNotFoundDlg offer(ReadSetting(settings::kArchieHomePage), this);
    if (RunModal(offer) != wxID_OK) return;
    const CConProfile profile = ArchieArchiveProfile();
    m_pDoc->Connect(&profile);
}

void CMainFrame::OnFileNewWindow() {
    const CString program = GetModuleDir() + "kivo";
    HANDLE process = m_runProgram ? m_runProgram(program, {}) : RunProgram(program, {}, nullptr, SW_SHOWNORMAL);
    if (process && process != INVALID_HANDLE_VALUE) CloseHandle(process);
}

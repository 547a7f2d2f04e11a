#include "corvaneapp.h"

#include <wx/utils.h>

#include <csignal>

#include "commandline.h"
#include "conprofile.h"
#include "datasocket.h"
#include "helpers.h"
#include "mainframe.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "msgqueue.h"
#include "profilemru.h"
#include "progresswnd.h"
#include "questionhandler.h"
#include "reghelpers.h"
#include "registry.h"
#include "settings.h"
#include "resourcelib.h"
#include "securepasswords.h"
#include "stringlists.h"
#include "tempfolder.h"
#include "transprogress.h"
#include "uithread.h"
#include "uninstall.h"


namespace {

constexpr const char* kSettingsKey = "Software\\Corvane\\Corvane\\Settings";

}  // namespace

void CCorvaneApp::TidySettings() {
    // Values an older version kept and this one does not use.
    for (const char* name : {"TempPath", "Archie", "AutoReconnect", "UploadPath"}) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) continue;
        RegDeleteValue(key, name);
        RegCloseKey(key);
    }
    g_descFileNames.Load();
    g_asciiExtensions.Load();
    // Where the setup program finds this one.
    WriteProfileString("Settings", "AppPath", GetModuleDir() + "/");
}

CCorvaneApp::CCorvaneApp() = default;
CCorvaneApp::~CCorvaneApp() = default;

bool CCorvaneApp::OnInit() {
    for (int i = 1; i < argc; ++i) {
        if (i > 1) m_strCommandLine += " ";
        m_strCommandLine += argv[i].utf8_string().c_str();
    }
    SetAppName("Corvane");
    SetAppDisplayName("Corvane");
    InstallUiThreadService();
    InstallEngineQuestionHandler();
    InstallProgressWindowFactory();
    SetStatusTextThread(GetUiThreadId());
    SetTransferBytesThread(GetUiThreadId());
    SetSoundHook([](UINT) { wxBell(); });
    return InitInstance() != FALSE;
}

int CCorvaneApp::OnExit() { return ExitInstance(); }

BOOL CCorvaneApp::InitInstance() {
    m_resources.Load();
    if (IsUninstallCommand(m_strCommandLine)) {
        if (m_tempFolder.Setup()) m_tempFolder.Clean();
        StartUninstall();
        return FALSE;
    }
    TidySettings();
    if (ReadSetting(settings::kSecure) == 0) SecureStoredPasswords();
    m_bQuickViewPlus = RegKeyPathExists(HKEY_CURRENT_USER, "Software\\Inso\\Quick View Plus");
    m_pRecent = CreateProfileMRUList();
    if (!m_tempFolder.Setup()) return FALSE;

    auto* frame = new CMainFrame;
    if (!frame->Create()) {
        frame->Destroy();
        return FALSE;
    }
    m_pMainFrame = frame;
    SetTopWindow(frame);
    frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame) m_pMainFrame = nullptr;
        event.Skip();
    });
    if (ReadSetting(settings::kSaveSizePos) != 0 && ReadSetting(settings::kWindowState) == 3) frame->Maximize();
    frame->Show();
    // A session that ends (or a kill) closes the window as the user would.
    SetSignalHandler(SIGTERM, [](int) {
        auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance());
        if (CMainFrame* main = app ? app->GetMainFrame() : nullptr) main->Close(true);
    });
    return ProcessCommandLine();
}

int CCorvaneApp::ExitInstance() {
    if (CleanTempFolderOnExit()) m_tempFolder.Clean();
    if (m_pRecent) m_pRecent->WriteList();
    m_resources.Unload();
    SetStatusTextThread(0);
    SetTransferBytesThread(0);
    SetSoundHook(nullptr);
    SetEngineMessageBoxHandler(nullptr);
    UninstallUiThreadService();
    return wxApp::OnExit();
}

BOOL CCorvaneApp::ProcessCommandLine() {
    const ParsedCommandLine parsed = ParseCommandLine(m_strCommandLine);
    if (parsed.kind == CommandLineKind::InvalidUrl) {
        ReportInvalidUrl();
        return TRUE;
    }
    const std::optional<CConProfile> profile = ProfileForCommandLine(parsed);
    m_pMainFrame->InitialConnect(profile ? &*profile : nullptr);
    return TRUE;
}

void CCorvaneApp::AddToRecentFileList(LPCTSTR name) {
    if (m_pRecent) m_pRecent->Add(name);
}

BOOL CCorvaneApp::OnRecentProfile(UINT id) {
    if (!m_pRecent || !m_pMainFrame) return FALSE;
    const int index = static_cast<int>(id) - ID_FILE_MRU_FILE1;
    CConProfile profile(m_pRecent->GetName(index));
    if (!profile.Load()) {
        m_pRecent->Remove(index);
        return FALSE;
    }
    m_pMainFrame->InitialConnect(&profile);
    return TRUE;
}

CString CCorvaneApp::GetTempPath() const { return m_tempFolder.GetPath(); }

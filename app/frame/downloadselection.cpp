// CFTPList's downloads of the selected entries: Download into the profile's
// folder and Download To with a dialog per entry (a Save As dialog for a
// file, a folder chooser for a folder), and the questions
// about local files that are there already. Every entry is asked about
// before the first download starts; no answer changes a local file.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include <string>
#include <utility>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "helpers.h"
#include "logqueue.h"
#include "msgbox.h"
#include "replacedlg.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_RESUME_TRANSFER = 61644;
constexpr UINT IDS_NAME_REFUSED = 62320;
constexpr const char* kDownloadToTitle = "Download To";
constexpr UINT kSystemModal = 0x00001000;
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

COleDateTime LocalTimeOf(const FILETIME& ft) {
    // A FILETIME counts units of 100 ns from 1601. Dividing by ten million gives seconds, and the
    // offset moves them to the Unix epoch: 116444736000000000 becomes 0.
    const auto seconds = static_cast<long long>(FileTimeValue(ft) / 10000000ULL) - kSecondsFrom1601To1970;
    return COleDateTime::FromUtcTime(static_cast<time_t>(seconds));
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void CFTPList::DownloadSelection(BOOL askTarget) {
    if (!m_pDocument || !Connected()) return;
    const CConProfile* profile = m_pDocument->GetConnectionProfile();
    std::string folder = (profile ? profile->GetDownloadFolder() : GetDownloadDir()).str();
    if (askTarget) {
        const CString stored = ReadSetting(settings::kDownloadToPath);
        if (!stored.IsEmpty()) folder = stored.str();
    }
    // The questions serve messages: the rows may be refilled (the entries
    // live as long as this) or the pane may go meanwhile.
    const std::shared_ptr<const CFTPEntries> keep = m_entries;
    const std::weak_ptr<const void> life = LifeToken();
    std::vector<CDownloadReq> requests;
    ReplaceAsking asking;
    for (CFTPItem* entry : SelectedEntries()) {
        const std::string name = entry->GetName().str();
        CDownloadReq request;
        request.m_pItem = entry;
        if (askTarget) {
            // A name that is no plain file name never reaches a dialog: as a
            // file name there it could lead the dialog to another folder.
            if (!IsPlainName(entry->GetName())) {
                CString line;
                line.Format(LoadStringText(IDS_NAME_REFUSED), name.c_str());
                g_logQueue.Push(line);
                continue;
            }
            // A folder is asked for the folder it goes into, under its own name.
            const bool intoFolder = entry->IsFolder();
            wxString path = wxString::FromUTF8(intoFolder ? folder : InFolder(folder, name));
            bool chosen;
            if (m_askTarget) {
                chosen = m_askTarget(entry, path);
            } else if (intoFolder) {
                wxDirDialog dialog(this, kDownloadToTitle, wxString::FromUTF8(folder), wxDD_DEFAULT_STYLE);
                chosen = dialog.ShowModal() == wxID_OK;
                if (chosen) path = dialog.GetPath();
            } else {
                wxFileDialog dialog(this, kDownloadToTitle, wxString::FromUTF8(folder), wxString::FromUTF8(name), "*",
                                    wxFD_SAVE);
                chosen = dialog.ShowModal() == wxID_OK;
                if (chosen) path = dialog.GetPath();
            }
            if (!chosen || life.expired()) return;
            std::string local = path.utf8_string();
            if (intoFolder) {
                if (local.empty() || local.back() != '/') local += '/';
                folder = local;
                local += name;
            } else {
                const auto slash = local.find_last_of('/');
                folder = slash == std::string::npos ? std::string() : local.substr(0, slash + 1);  // "/" kept
            }
            request.m_strLocalPath = local.c_str();
        } else {
            if (folder.empty() || folder.back() != '/') folder += '/';
            request.m_strLocalPath = (folder + name).c_str();
        }
        const ExistingAnswer answer = CheckExistingFile(request, asking);
        if (answer == EXISTING_CANCEL || life.expired()) return;
        if (answer != EXISTING_KEEP) continue;
        requests.push_back(request);
        // Only a folder an entry is downloaded into.
        WriteSetting(settings::kDownloadToPath, folder.c_str());
    }
    StartDownloads(requests);
}

// Decides by the local file at the request's path. EXISTING_KEEP with m_bFetchWhole untouched
// means there is no such file or it is to be continued; with the flag set, the file is to be
// fetched from the start.
CFTPList::ExistingAnswer CFTPList::CheckExistingFile(CDownloadReq& request, ReplaceAsking& asking) {
    CFTPItem* entry = request.m_pItem;
    if (!entry || entry->IsFolder()) return EXISTING_KEEP;  // downloaded with its contents
    WIN32_FIND_DATA found;
    if (!FindFileData(request.m_strLocalPath, found)) return EXISTING_KEEP;

    auto largeIcon = [this](const CString& path) {
        CString type;
        // The index is checked against the image list; outside it the dialog gets an invalid
        // bitmap.
        const int image = GetTypeIcon(GetPathExt(path), type);
        return image >= 0 && image < m_pLargeImages->GetImageCount() ? m_pLargeImages->GetBitmap(image) : wxBitmap();
    };
    CFileDesc existing;
    existing.m_strName = GetPathFileName(request.m_strLocalPath);
    existing.m_dwSize = found.FileSize();
    existing.m_hIcon = largeIcon(request.m_strLocalPath);
    existing.m_date = LocalTimeOf(found.ftLastWriteTime);
    CFileDesc incoming;
    incoming.m_strName = entry->GetName();
    incoming.m_dwSize = entry->GetSize();
    incoming.m_hIcon = largeIcon(entry->GetFullPath());
    incoming.m_date = entry->GetDate();

    auto bringUp = [&] {
        if (!asking.fromDrop) return;
        if (wxWindow* main = wxGetTopLevelParent(this)) main->Raise();
    };
    // With 40 bytes here and 100 on the server the user is asked about resuming. With 100 or more
    // here there is nothing to continue, so the replace question below applies. An earlier "yes to
    // all" does not suppress the resume question.
    if (existing.m_dwSize < incoming.m_dwSize) {
        bringUp();
        CString text;
        text.Format(LoadStringText(IDS_RESUME_TRANSFER), existing.m_strName.c_str());
        const UINT style = MB_YESNOCANCEL | MB_ICONQUESTION | (asking.fromDrop ? kSystemModal : 0);
        switch (EngineMessageBox(text, style)) {
        case IDYES: return EXISTING_KEEP;  // the transfer continues the shorter file
        case IDNO: request.m_bFetchWhole = TRUE; return EXISTING_KEEP;
        default: return EXISTING_CANCEL;
        }
    }
    // This start value is the answer when "yes to all" was given before: the switch then marks the
    // file for a whole fetch without a dialog.
    int answer = IDYES;
    if (!asking.yesToAll) {
        bringUp();
        CReplaceDlg dialog(&existing, &incoming, nullptr);
        answer = m_askReplace ? m_askReplace(dialog) : dialog.DoModal();
    }
    // From here on only asking, request and locals are used, because the pane may have gone while
    // the dialog was open.
    switch (answer) {
    case CReplaceDlg::IDYESTOALL: asking.yesToAll = true; [[fallthrough]];
    case IDYES: request.m_bFetchWhole = TRUE; return EXISTING_KEEP;
    case IDNO: return EXISTING_SKIP;
    default: return EXISTING_CANCEL;
    }
}

void CFTPList::StartDownloads(const std::vector<CDownloadReq>& requests) {
    if (!m_pDocument || requests.empty()) return;
    // The requests point to entries without owning them. Holding the snapshot keeps its entries
    // alive if m_entries is replaced while a download serves messages.
    const std::shared_ptr<const CFTPEntries> keep = m_entries;
    const std::weak_ptr<const void> life = LifeToken();
    wxBusyCursor wait;
    for (const CDownloadReq& request : requests) {
        m_pDocument->DownloadItem(request.m_pItem, request.m_strLocalPath, request.m_bFetchWhole);
        // The order matters: m_pDocument is a member and may be read only while the pane still
        // exists.
        if (life.expired() || !m_pDocument) return;  // a download's question served a close
    }
}

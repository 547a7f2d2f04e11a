// CFTPList's downloads of the selected entries: Download into the profile's
// folder and Download To with a Save As dialog per entry.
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
#include "settings.h"

void CFTPList::DownloadSelection(BOOL askTarget) {
    if (!m_pDocument) return;
    const CConProfile* profile = m_pDocument->GetConnectionProfile();
    std::string folder = (profile ? profile->GetDownloadFolder() : GetDownloadDir()).str();
    if (askTarget) {
        const CString stored = ReadSetting(settings::kDownloadToPath);
        if (!stored.IsEmpty()) folder = stored.str();
    }
    std::vector<std::pair<CFTPItem*, std::string>> requests;
    for (CFTPItem* entry : SelectedEntries()) {
        const std::string name = entry->GetName().str();
        if (askTarget) {
            wxString path = wxString::FromUTF8(folder.empty() ? name : folder + "/" + name);
            bool chosen;
            if (m_askTarget) {
                chosen = m_askTarget(entry, path);
            } else {
                wxFileDialog dialog(this, "Download To", wxString::FromUTF8(folder), wxString::FromUTF8(name), "*",
                                    wxFD_SAVE);
                chosen = dialog.ShowModal() == wxID_OK;
                if (chosen) path = dialog.GetPath();
            }
            if (!chosen) return;
            const std::string local = path.utf8_string();
            requests.emplace_back(entry, local);
            const auto slash = local.find_last_of('/');
            folder = slash == std::string::npos ? std::string() : local.substr(0, slash);
        } else {
            std::string local = folder;
            if (local.empty() || local.back() != '/') local += '/';
            requests.emplace_back(entry, local + name);
        }
        WriteSetting(settings::kDownloadToPath, folder.c_str());
    }
    wxBusyCursor wait;
    for (const auto& [entry, local] : requests) m_pDocument->DownloadItem(entry, local.c_str());
}

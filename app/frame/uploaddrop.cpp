#include "uploaddrop.h"

#include <memory>
#include <utility>

#include "dragout.h"
#include "ftpdir.h"

CUploadDropTarget::CUploadDropTarget(std::function<bool(wxCoord x, wxCoord y)> over, std::function<void()> leave,
                                     std::function<bool(wxCoord x, wxCoord y, const wxArrayString& files)> drop)
    : m_over(std::move(over)), m_leave(std::move(leave)), m_drop(std::move(drop)) {}

wxDragResult CUploadDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult) {
    if (!GetMatchingPair().GetFormatId()) return wxDragNone;  // no files among the drag's data
    return m_over(x, y) ? wxDragCopy : wxDragNone;
}

void CUploadDropTarget::OnLeave() { m_leave(); }

bool CUploadDropTarget::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) {
    m_leave();
    return m_drop(x, y, files);
}

void UploadDroppedFiles(const wxArrayString& files, CFTPDir* folder,
                        const std::function<BOOL(const CString& localPath, CFTPDir* folder)>& upload) {
    const std::weak_ptr<const void> life = folder->LifeToken();
    for (const wxString& file : files) {
        if (life.expired()) break;
        if (file.empty()) continue;
        const std::string path = file.utf8_string();
        // Our own drag's drop folder, by whatever name it comes: the drop
        // ends here. A folder of the user's that is named alike is uploaded.
        if (IsOwnDropFolder(path)) break;
        upload(CString(path.c_str()), folder);
    }
}

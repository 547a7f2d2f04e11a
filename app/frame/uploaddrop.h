#pragma once

#include <functional>

#include <wx/dnd.h>

#include "cstring.h"

class CFTPDir;

// Files and folders dragged in from the desktop; anything else (text among
// it) is refused, so GTK hands the control no raw file:// text either.
class CUploadDropTarget : public wxFileDropTarget {
public:
    // over: whether (x, y) takes a drop (it may mark the place); leave: the
    // drag left or dropped; drop: takes the files dropped at (x, y).
    CUploadDropTarget(std::function<bool(wxCoord x, wxCoord y)> over, std::function<void()> leave,
                      std::function<bool(wxCoord x, wxCoord y, const wxArrayString& files)> drop);

    // OnEnter comes here too.
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    std::function<bool(wxCoord, wxCoord)> m_over;
    std::function<void()> m_leave;
    std::function<bool(wxCoord, wxCoord, const wxArrayString&)> m_drop;
};

// Passes each dropped path to upload with the folder, in order, while the
// folder lasts (an upload may serve messages); the drop folder of our own
// drag under way ends the drop there.
void UploadDroppedFiles(const wxArrayString& files, CFTPDir* folder,
                        const std::function<BOOL(const CString& localPath, CFTPDir* folder)>& upload);

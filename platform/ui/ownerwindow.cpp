#include "ownerwindow.h"

#include <dlfcn.h>
#include <wx/app.h>
#include <wx/toplevel.h>

wxWindow* OwnerWindow() {
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (!top || !top->IsShown() || top->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(top)) return nullptr;
    return top;
}

void KeepAboveOwner(wxTopLevelWindow& box) {
    wxWindow* owner = OwnerWindow();
    if (!owner || owner == &box || !owner->GetHandle() || !box.GetHandle()) return;
    using SetTransientFor = void (*)(void*, void*);
    static auto setTransient = reinterpret_cast<SetTransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
    if (setTransient) setTransient(box.GetHandle(), owner->GetHandle());
}

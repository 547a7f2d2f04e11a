#include "firstshow.h"

#include <dlfcn.h>
#include <wx/toplevel.h>

#include <memory>

void PrepareFirstShow(wxTopLevelWindow& window, FirstShow keep) {
    using Realize = void (*)(void*);
    static auto realize = reinterpret_cast<Realize>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
    if (!realize || !window.GetHandle()) return;
    realize(window.GetHandle());
    if (keep == FirstShow::kClientSize) return;
    const wxSize outer = window.GetSize();
    const wxSize client = window.GetClientSize();
    auto pending = std::make_shared<bool>(true);
    window.Bind(wxEVT_SIZE, [&window, keep, outer, client, pending](wxSizeEvent& event) {
        event.Skip();
        if (!*pending) return;
        // Only the frame arriving leaves the client area as it was.
        if (window.GetClientSize() != client) {
            *pending = false;
        } else if (window.GetSize() != outer) {
            *pending = false;
            window.CallAfter([&window, keep, outer, client] {
                if (window.GetClientSize() != client) return;  // resized meanwhile
                if (keep == FirstShow::kOuterRect) window.SetSize(outer);
                else window.CentreOnScreen();
            });
        }
    });
}

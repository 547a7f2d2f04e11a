#include "firstshow.h"

#include <dlfcn.h>
#include <wx/toplevel.h>

#include <memory>

void PrepareFirstShow(wxTopLevelWindow& window) {
    using Realize = void (*)(void*);
    static auto realize = reinterpret_cast<Realize>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
    if (!realize || !window.GetHandle()) return;
    realize(window.GetHandle());
    const wxSize outer = window.GetSize();
    const wxSize client = window.GetClientSize();
    auto pending = std::make_shared<bool>(true);
    window.Bind(wxEVT_SIZE, [&window, outer, client, pending](wxSizeEvent& event) {
        event.Skip();
        if (!*pending) return;
        // Only the frame arriving leaves the client area as it was.
        if (window.GetClientSize() != client) {
            *pending = false;
        } else if (window.GetSize() != outer) {
            *pending = false;
            window.CallAfter([&window, outer] { window.SetSize(outer); });
        }
    });
}

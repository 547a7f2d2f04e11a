// Shared by the dialog suites: running a dialog modally while a queued step
// presses its keys or buttons, and checks of its keyboard use and layout.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui_test_support.h"

// A dialog made and deleted on the UI thread.
template <class D>
struct DeleteOnUi {
    void operator()(D* d) const {
        RunOnUiThread([d] { delete d; });
    }
};
template <class D>
using UiPtr = std::unique_ptr<D, DeleteOnUi<D>>;

template <class D>
UiPtr<D> MakeOnUi(const std::function<D*()>& make) {
    D* d = nullptr;
    EXPECT_TRUE(RunOnUiThread([&] { d = make(); }));
    return UiPtr<D>(d);
}

// Runs dlg.DoModal() on the UI thread; act runs inside the modal loop. A
// dialog that act left open is ended and reported.
template <class D>
int RunModal(D& dlg, const std::function<void(D&)>& act) {
    int rc = -1;
    bool leftOpen = false;
    EXPECT_TRUE(RunOnUiThread([&] {
        wxTheApp->CallAfter([&] {
            act(dlg);
            wxTheApp->CallAfter([&] {
                if (dlg.IsModal()) {
                    leftOpen = true;
                    dlg.EndModal(wxID_ABORT);
                }
            });
        });
        rc = dlg.DoModal();
    }));
    EXPECT_FALSE(leftOpen) << "the dialog stayed open";
    return rc;
}

// The control that has the focus inside the window, whether or not the
// window itself is active (other test processes share the display): GTK's
// focus widget of the window, found among the window's children.
inline wxWindow* FocusIn(wxWindow* tlw) {
    using GetFocus = void* (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    static auto getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    static auto isAncestor = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
    if (!getFocus || !isAncestor) return wxWindow::FindFocus();
    void* focus = getFocus(tlw->GetHandle());
    if (!focus) return nullptr;
    for (wxWindow* child : tlw->GetChildren()) {
        void* widget = child->GetHandle();
        if (widget == focus || isAncestor(focus, widget)) return child;
    }
    return nullptr;
}

// Whether the control has the focus inside its window (as FocusIn, but the
// control may be nested in panels).
inline bool HasFocusIn(wxWindow* tlw, wxWindow* control) {
    using GetFocus = void* (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    static auto getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    static auto isAncestor = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
    if (!control) return false;
    if (!getFocus || !isAncestor) return wxWindow::FindFocus() == control;
    void* focus = getFocus(tlw->GetHandle());
    return focus && (focus == control->GetHandle() || isAncestor(focus, control->GetHandle()));
}

inline int FocusIdIn(wxWindow* tlw) {
    wxWindow* focus = FocusIn(tlw);
    return focus ? focus->GetId() : 0;
}

// A key as the dialog's char hook gets it from the focused control.
inline void PressKey(wxWindow* dlg, int key, int modifiers = wxMOD_NONE) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.m_altDown = (modifiers & wxMOD_ALT) != 0;
    event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    wxWindow* focus = FocusIn(dlg);
    event.SetEventObject(focus ? focus : dlg);
    dlg->GetEventHandler()->ProcessEvent(event);
}

// The ids of the controls Tab visits, in order.
inline std::vector<int> TabOrder(wxWindow* dlg) {
    std::vector<int> ids;
    for (wxWindow* child : dlg->GetChildren())
        if (child->IsShown() && child->CanAcceptFocusFromKeyboard()) ids.push_back(child->GetId());
    return ids;
}

// The dialog has the room its layout needs, every control lies inside it and
// every text has at least the room its font needs.
inline void ExpectTextsFit(wxWindow* dlg) {
    const wxRect client(dlg->GetClientSize());
    if (wxSizer* sizer = dlg->GetSizer()) {
        const wxSize need = sizer->CalcMin();
        EXPECT_GE(client.width, need.x) << dlg->GetLabel();
        EXPECT_GE(client.height, need.y) << dlg->GetLabel();
    }
    std::vector<wxRect> taken;
    for (wxWindow* child : dlg->GetChildren()) {
        if (!child->IsShown()) continue;
        for (const wxRect& other : taken)
            EXPECT_FALSE(other.Intersects(child->GetRect())) << child->GetLabel() << " overlaps another control";
        taken.push_back(child->GetRect());
        EXPECT_TRUE(client.Contains(child->GetRect()))
            << child->GetClassInfo()->GetClassName() << " " << child->GetLabel() << " lies outside the dialog";
        if (auto* text = wxDynamicCast(child, wxStaticText)) {
            const wxSize need = text->GetBestSize(), have = text->GetSize();
            EXPECT_GE(have.x, need.x) << text->GetLabel();
            EXPECT_GE(have.y, need.y) << text->GetLabel();
        }
    }
}

inline wxString Text(wxWindow* dlg, int id) {
    wxWindow* w = dlg->FindWindow(id);
    if (auto* edit = wxDynamicCast(w, wxTextCtrl)) return edit->GetValue();
    if (auto* text = wxDynamicCast(w, wxStaticText)) return text->GetLabelText();
    return w ? w->GetLabel() : wxString("<none>");
}

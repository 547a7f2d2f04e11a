// The question's box: icon, text and the buttons of its style.
#include "questionbox.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "ownerwindow.h"

namespace {

std::vector<QuestionBox*> g_boxes;  // live boxes, in the order made

struct ButtonAnswer {
    int wxId;
    int answer;
};
constexpr ButtonAnswer kButtons[] = {
    {wxID_OK, IDOK}, {wxID_CANCEL, IDCANCEL}, {wxID_YES, IDYES}, {wxID_NO, IDNO}};

int AnswerOf(int wxId) {
    for (const auto& b : kButtons)
        if (b.wxId == wxId) return b.answer;
    return IDNOANSWER;
}

int WxIdOf(int answer) {
    for (const auto& b : kButtons)
        if (b.answer == answer) return b.wxId;
    return wxID_NONE;
}

UINT Buttons(UINT style) { return style & MB_TYPEMASK; }

long ButtonFlags(UINT style) {
    switch (Buttons(style)) {
        case MB_YESNO: return wxYES_NO;
        case MB_YESNOCANCEL: return wxYES_NO | wxCANCEL;
        default: return wxOK;
    }
}

// What closing the box (title bar, Esc) answers; IDNOANSWER: it cannot close.
int CloseAnswer(UINT style) {
    switch (Buttons(style)) {
        case MB_YESNO: return IDNOANSWER;
        case MB_YESNOCANCEL: return IDCANCEL;
        default: return IDOK;
    }
}

wxArtID IconOf(UINT style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONSTOP: return wxART_ERROR;
        case MB_ICONQUESTION: return wxART_QUESTION;
        case MB_ICONEXCLAMATION: return wxART_WARNING;
        case MB_ICONINFORMATION: return wxART_INFORMATION;
        default: return wxArtID();
    }
}

long FrameStyle(UINT style) {
    long s = wxCAPTION | wxSYSTEM_MENU;
    if (CloseAnswer(style) != IDNOANSWER) s |= wxCLOSE_BOX;
    return s;
}

wxString Caption(const UiQuestion& q) {
    if (!q.caption.IsEmpty()) return wxString::FromUTF8(q.caption.c_str());
    return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
}

wxString Text(const UiQuestion& q) {
    wxString s = wxString::FromUTF8(q.text.c_str());
    s.Replace("\r\n", "\n");
    return s;
}

}  // namespace

QuestionBox::QuestionBox(const UiQuestion& question, std::function<void(int)> onAnswer, std::function<void()> onLost)
    : wxDialog(nullptr, wxID_ANY, Caption(question), wxDefaultPosition, wxDefaultSize, FrameStyle(question.style)),
      m_style(question.style),
      m_onAnswer(std::move(onAnswer)),
      m_onLost(std::move(onLost)) {
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    const wxArtID art = IconOf(m_style);
    if (!art.empty()) {
        wxBitmap icon = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX);
        if (icon.IsOk()) top->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL, FromDIP(10));
    }
    auto* text = new wxStaticText(this, wxID_ANY, Text(question));
    text->Wrap(FromDIP(460));
    top->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(10));
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 1, wxEXPAND);
    if (wxSizer* buttons = CreateButtonSizer(ButtonFlags(m_style))) all->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(10));
    SetSizerAndFit(all);
    SetEscapeId(CloseAnswer(m_style) == IDNOANSWER ? wxID_NONE : WxIdOf(CloseAnswer(m_style)));
    Bind(wxEVT_BUTTON, &QuestionBox::OnButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &QuestionBox::OnClose, this);
    Centre();
    KeepAboveOwner(*this);
    g_boxes.push_back(this);
}

QuestionBox::~QuestionBox() {
    g_boxes.erase(std::remove(g_boxes.begin(), g_boxes.end(), this), g_boxes.end());
    if (!m_done && m_onLost) m_onLost();
}

QuestionBox* QuestionBox::Open() {
    for (auto it = g_boxes.rbegin(); it != g_boxes.rend(); ++it)
        if (!(*it)->m_done && (*it)->IsShown()) return *it;
    return nullptr;
}

bool QuestionBox::Press(int answer) {
    wxWindow* button = FindWindow(WxIdOf(answer));
    if (m_done || !button || !button->IsEnabled()) return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return true;
}

void QuestionBox::Withdraw() {
    m_done = true;
    if (IsModal()) {
        EndModal(IDNOANSWER);
    } else {
        Destroy();
    }
}

void QuestionBox::Finish(int answer) {
    if (m_done) return;
    m_done = true;
    if (IsModal()) {
        EndModal(answer);
        return;
    }
    Destroy();
    if (m_onAnswer) m_onAnswer(answer);
}

void QuestionBox::OnButton(wxCommandEvent& event) {
    const int answer = AnswerOf(event.GetId());
    if (answer == IDNOANSWER) {
        event.Skip();
        return;
    }
    Finish(answer);
}

void QuestionBox::OnClose(wxCloseEvent& event) {
    const int answer = CloseAnswer(m_style);
    if (answer == IDNOANSWER && event.CanVeto()) {
        event.Veto();
        return;
    }
    Finish(answer);
}

#include "setupwizard.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "copypage.h"
#include "helpers.h"
#include "install.h"
#include "uiquestion.h"

namespace {

SetupWizard* g_openWizard = nullptr;

// The picture at the pages' left: 121 by 219 pixels.
wxBitmap SetupPicture() {
    wxBitmap bitmap(121, 219);
    wxMemoryDC dc(bitmap);
    dc.GradientFillLinear(wxRect(0, 0, 121, 219), wxColour(0, 40, 110), wxColour(0, 128, 160), wxDOWN);
    dc.SetPen(wxPen(wxColour(255, 255, 255), 3));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawEllipse(22, 60, 77, 77);
    dc.DrawLine(60, 68, 60, 128);
    dc.DrawLine(60, 128, 42, 110);
    dc.DrawLine(60, 128, 78, 110);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(wxFontInfo(11).Bold()));
    const wxSize text = dc.GetTextExtent("Corvane");
    dc.DrawText("Corvane", (121 - text.x) / 2, 160);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// A page with a column of texts, wrapped to the page's width.
class SetupPage : public wxWizardPageSimple {
public:
    SetupPage(SetupWizard* wizard, const wxString& caption) : wxWizardPageSimple(wizard), m_caption(caption) {
        SetSizer(new wxBoxSizer(wxVERTICAL));
        Bind(wxEVT_WIZARD_PAGE_CHANGED, [this](wxWizardEvent& event) {
            event.Skip();
            if (event.GetPage() != this) return;
            GetParent()->SetLabel(m_caption);
            OnSetActive(static_cast<SetupWizard*>(GetParent()));
        });
    }

protected:
    virtual void OnSetActive(SetupWizard* wizard) = 0;

    int WrapWidth() const { return ConvertDialogToPixels(wxSize(190, 0)).x; }
    wxStaticText* AddText(const wxString& text, int id = wxID_ANY) {
        auto* label = new wxStaticText(this, id, text);
        label->Wrap(WrapWidth());
        GetSizer()->Add(label, 0, wxBOTTOM, ConvertDialogToPixels(wxSize(0, 8)).y);
        return label;
    }
    wxCheckBox* AddCheck(int id, const wxString& text) {
        auto* box = new wxCheckBox(this, id, text);
        box->SetValue(true);
        GetSizer()->Add(box, 0, wxLEFT | wxBOTTOM, ConvertDialogToPixels(wxSize(8, 8)).x);
        return box;
    }

private:
    wxString m_caption;
};

class WelcomePageImpl : public SetupPage {
public:
    explicit WelcomePageImpl(SetupWizard* wizard) : SetupPage(wizard, "Welcome") {
        AddText("Welcome to the Corvane Setup program.", IDC_WELCOME_TEXT);
        AddText("This program will install Corvane on your computer.", IDC_WELCOME_TEXT2);
        AddText("Click Next to continue.");
    }

protected:
    void OnSetActive(SetupWizard* wizard) override { wizard->SetButtons(false, true); }
};

}  // namespace

class DestPageImpl : public SetupPage {
public:
    explicit DestPageImpl(SetupWizard* wizard) : SetupPage(wizard, "Choose Destination Directory"), m_wizard(wizard) {
        AddText("Setup will install Corvane to the following directory.");
        AddText("To install to this directory, click Next.");
        AddText("To install to a different directory, click Browse and select another directory.");
        auto* group = new wxStaticBoxSizer(wxHORIZONTAL, this, "&Destination Directory");
        m_edit = new wxTextCtrl(group->GetStaticBox(), IDC_DEST, DefaultInstallFolder().c_str());
        auto* browse = new wxButton(group->GetStaticBox(), IDC_BROWSE, "B&rowse");
        group->Add(m_edit, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
        group->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
        GetSizer()->Add(group, 0, wxEXPAND);
        browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
        Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& event) {
            if (event.GetPage() != this || !event.GetDirection()) return;
            const CString dest = m_edit->GetValue().utf8_string();
            if (!ValidateDestination(dest)) {
                event.Veto();
                return;
            }
            m_wizard->m_installDir = dest;
        });
    }

protected:
    void OnSetActive(SetupWizard* wizard) override { wizard->SetButtons(true, true); }

private:
    void OnBrowse() {
        wxDirDialog dlg(this, "Choose Directory", m_edit->GetValue(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK || dlg.GetPath().empty()) return;
        wxString path = dlg.GetPath();
        if (!path.EndsWith("/")) path += "/";
        m_edit->ChangeValue(path + "corvane");
    }

    SetupWizard* m_wizard;
    wxTextCtrl* m_edit;
};

class FinishPageImpl : public SetupPage {
public:
    explicit FinishPageImpl(SetupWizard* wizard) : SetupPage(wizard, "Finishing Setup"), m_wizard(wizard) {
        AddText(
            "Setup can create shortcuts to Corvane for you automatically.  Please select the shortcuts you would "
            "like to have setup create:");
        m_desktop = AddCheck(IDC_DESKTOP_SHORTCUT, "Create Shortcut on Desktop");
        m_programs = AddCheck(IDC_PROGRAMS_SHORTCUT, "Create Shortcut in Start Menu/Programs");
        AddText(
            "Associating URLs allows you to create shortcuts to FTP resources with a browser and access them "
            "quickly and easily with Corvane.");
        m_associate = AddCheck(IDC_ASSOCIATE, "Associate FTP URLs with Corvane");
        AddText("Please read the Readme file for important information.");
        m_readme = AddCheck(IDC_README, "Display Readme File");
        Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& event) {
            if (event.GetPage() != this || !event.GetDirection()) return;
            RegistrationChoices choices;
            choices.showReadme = m_readme->GetValue();
            choices.desktopShortcut = m_desktop->GetValue();
            choices.menuShortcut = m_programs->GetValue();
            choices.associateFtpUrls = m_associate->GetValue();
            if (m_wizard->m_finishAction)
                m_wizard->m_finishReport = m_wizard->m_finishAction(m_wizard->m_installDir, choices);
        });
    }

protected:
    void OnSetActive(SetupWizard* wizard) override { wizard->SetButtons(false, true); }

private:
    SetupWizard* m_wizard;
    wxCheckBox* m_desktop;
    wxCheckBox* m_programs;
    wxCheckBox* m_associate;
    wxCheckBox* m_readme;
};

SetupWizard::SetupWizard(const SetupPaths& paths, FinishAction finish)
    : wxWizard(nullptr, wxID_ANY, "", SetupPicture()), m_paths(paths), m_finishAction(std::move(finish)) {
    m_welcome = new WelcomePageImpl(this);
    m_dest = new DestPageImpl(this);
    m_copy = new CopyPage(this, m_paths, m_installDir);
    m_finish = new FinishPageImpl(this);
    m_welcome->Chain(m_dest).Chain(m_copy).Chain(m_finish);
    GetPageAreaSizer()->Add(m_welcome);
    // No help: the pages have none.
    if (wxWindow* help = FindWindow(wxID_HELP)) help->Hide();
}

SetupWizard::~SetupWizard() {
    if (g_openWizard == this) g_openWizard = nullptr;
}

bool SetupWizard::Run() {
    g_openWizard = this;
    const bool finished = RunWizard(m_welcome);
    g_openWizard = nullptr;
    return finished;
}

void SetupWizard::SetButtons(bool back, bool next) {
    if (wxWindow* b = FindWindow(wxID_BACKWARD)) b->Enable(back);
    if (wxWindow* n = FindWindow(wxID_FORWARD)) n->Enable(next);
}

void SetupWizard::PressButton(int id) {
    wxWindow* button = FindWindow(id);
    if (!button) return;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

SetupWizard* SetupWizard::Open() { return g_openWizard; }

bool ValidateDestination(const CString& folder) {
    if (folder.IsEmpty() || folder[0] != '/') {
        CString text;
        text.Format("%s\r\n\r\nPlease give the directory's full path, beginning with /.", folder.c_str());
        AskOnUiThread({text, kSetupTitle, MB_OK | MB_ICONSTOP});
        return false;
    }
    CString pattern = folder;
    if (pattern[pattern.GetLength() - 1] != '/') pattern += "/";
    if (FileExists(pattern + "*.*")) return true;
    CString question;
    question.Format("%s\r\n\r\nThis directory does not exist.  Do you want to create it?", folder.c_str());
    if (AskOnUiThread({question, kSetupTitle, MB_YESNO | MB_ICONQUESTION}) != IDYES) return false;
    if (CreateDirectoryPath(folder)) return true;
    CString text;
    text.Format("Unable to create directory: %s", folder.c_str());
    AskOnUiThread({text, kSetupTitle, MB_OK | MB_ICONSTOP});
    return false;
}

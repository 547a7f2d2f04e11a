// The setup wizard: Welcome, Destination, Copy and Finish, on a wxWizard
// built in code. Each page sets the wizard's caption and its buttons when it
// is shown; the Copy page moves on by itself when the copy run has ended.
#pragma once

#include <wx/wizard.h>

#include <functional>

#include "cstring.h"
#include "registration.h"

class CopyPage;
class wxCheckBox;
class wxTextCtrl;

// Control ids of the pages.
enum SetupControlId {
    IDC_BROWSE = 1000,
    IDC_WELCOME_TEXT = 1001,
    IDC_WELCOME_TEXT2 = 1002,
    IDC_DEST = 1003,
    IDC_PROGRESS = 1004,
    IDC_COPYING = 1005,
    IDC_TO = 1006,
    IDC_README = 1009,
    IDC_ASSOCIATE = 1010,
    IDC_DESKTOP_SHORTCUT = 1011,
    IDC_PROGRAMS_SHORTCUT = 1012,
};

inline constexpr const char* kSetupTitle = "Corvane Setup";

// Where the wizard copies from and to.
struct SetupPaths {
    CString sourceDir;  // the distribution: the setup program's own folder
    CString systemDir;  // where the shell library goes
};

// What the Finish button does: registration, shortcuts and the readme for
// the installation in installDir.
using FinishAction = std::function<RegistrationReport(const CString& installDir, const RegistrationChoices&)>;

class SetupWizard : public wxWizard {
public:
    SetupWizard(const SetupPaths& paths, FinishAction finish);
    ~SetupWizard() override;

    // Runs the pages modally; true when they ended with Finish.
    bool Run();

    // The install folder, set when the Destination page is left with Next
    // (with its trailing "/" once the copy has run).
    const CString& InstallDir() const { return m_installDir; }
    const RegistrationReport& FinishReport() const { return m_finishReport; }

    wxWizardPageSimple* WelcomePage() const { return m_welcome; }
    wxWizardPageSimple* DestPage() const { return m_dest; }
    CopyPage* GetCopyPage() const { return m_copy; }
    wxWizardPageSimple* FinishPage() const { return m_finish; }

    // Sets the three navigation buttons (Back, Next or Finish).
    void SetButtons(bool back, bool next);
    // Presses a button as a click would: wxID_BACKWARD, wxID_FORWARD or
    // wxID_CANCEL.
    void PressButton(int id);

    // The wizard on screen, or null (UI thread).
    static SetupWizard* Open();

private:
    friend class DestPageImpl;
    friend class FinishPageImpl;

    SetupPaths m_paths;
    FinishAction m_finishAction;
    CString m_installDir;
    RegistrationReport m_finishReport;
    wxWizardPageSimple* m_welcome = nullptr;
    wxWizardPageSimple* m_dest = nullptr;
    CopyPage* m_copy = nullptr;
    wxWizardPageSimple* m_finish = nullptr;
};

// Checks the destination as Next on its page does: an absolute folder that
// exists passes; one that does not is made when the user agrees. Messages
// are shown on the UI thread (caption "Corvane Setup").
bool ValidateDestination(const CString& folder);

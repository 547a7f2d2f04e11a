// Driving the setup program's run from the test thread: RunSetup runs on the
// UI thread (its wizard and boxes modal there) while the test presses the
// wizard's buttons and answers its boxes, as a user would.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <memory>
#include <string>

#include "copypage.h"
#include "setupapp.h"
#include "setupwizard.h"
#include "uiquestion.h"
#include "ui_test_support.h"

// RunSetup on the UI thread; the test goes on at once.
class SetupRun {
public:
    SetupRun(const SetupRunOptions& options, const CString& commandLine = "")
        : m_options(options),
          m_line(commandLine),
          m_worker([this] {
              RunOnUiThread([this] {
                  m_code = RunSetup(m_line, m_options);
                  m_ended = true;
              });
          }) {}

    bool Ended() const { return m_worker.Ended(kDeadline); }
    int Code() const { return m_code; }

private:
    SetupRunOptions m_options;
    CString m_line;
    std::atomic<int> m_code{-1};
    std::atomic<bool> m_ended{false};
    Worker m_worker;
};

inline SetupWizard* OpenWizard() { return OnUi<SetupWizard*>([] { return SetupWizard::Open(); }); }

inline bool WaitForWizard() {
    return WaitFor([] { return OpenWizard() != nullptr; }, kDeadline);
}

// The page shown, or null when no wizard is open.
inline wxWizardPage* ShownPage() {
    return OnUi<wxWizardPage*>([] {
        SetupWizard* w = SetupWizard::Open();
        return w ? w->GetCurrentPage() : nullptr;
    });
}

inline bool WaitForPage(const std::function<wxWizardPage*(SetupWizard&)>& which) {
    return WaitFor(
        [&] {
            return OnUi<bool>([&] {
                SetupWizard* w = SetupWizard::Open();
                return w && w->GetCurrentPage() == which(*w);
            });
        },
        kDeadline);
}

// Which of Back and Next are enabled, as "back next", "next", "" ...
inline std::string EnabledButtons() {
    return OnUi<std::string>([] {
        SetupWizard* w = SetupWizard::Open();
        if (!w) return std::string("<no wizard>");
        std::string s;
        if (w->FindWindow(wxID_BACKWARD)->IsEnabled()) s += "back ";
        if (w->FindWindow(wxID_FORWARD)->IsEnabled()) s += "next";
        return s;
    });
}

// Clicks a button of the wizard after the current call (its work may open a
// modal box); FALSE when it is not enabled.
inline bool PressWizard(int id) {
    return OnUi<bool>([id] {
        SetupWizard* w = SetupWizard::Open();
        wxWindow* button = w ? w->FindWindow(id) : nullptr;
        if (!button || !button->IsEnabled()) return false;
        wxTheApp->CallAfter([id] {
            if (SetupWizard* w = SetupWizard::Open())
                if (wxWindow* b = w->FindWindow(id)) Click(b);
        });
        return true;
    });
}

inline void SetDestination(const std::string& text) {
    RunOnUiThread([&] {
        static_cast<wxTextCtrl*>(SetupWizard::Open()->DestPage()->FindWindow(IDC_DEST))
            ->ChangeValue(wxString::FromUTF8(text));
    });
}

// The text of the open question box, its lines joined by "\n"; "" when none.
inline std::string OpenBoxText() {
    return OnUi<std::string>([] {
        wxDialog* box = OpenQuestionBox();
        if (!box) return std::string();
        std::string text;
        for (wxWindow* child : box->GetChildren())
            if (auto* label = wxDynamicCast(child, wxStaticText)) {
                if (!text.empty()) text += "\n";
                text += label->GetLabelText().utf8_string();
            }
        return text;
    });
}

// Waits for a box, answers it and returns its text ("" when none came).
inline std::string AnswerBox(int answer) {
    if (!WaitFor([] { return OnUi<bool>([] { return OpenQuestionBox() != nullptr; }); }, kDeadline))
        return std::string();
    const std::string text = OpenBoxText();
    // Marked, since the next box may take the answered one's address.
    RunOnUiThread([answer] {
        OpenQuestionBox()->SetName("answered");
        wxTheApp->CallAfter([answer] { AnswerOpenQuestion(answer); });
    });
    EXPECT_TRUE(WaitFor(
        [] {
            return OnUi<bool>([] {
                wxDialog* box = OpenQuestionBox();
                return !box || box->GetName() != "answered";
            });
        },
        kDeadline));
    return text;
}

inline bool NoBoxOpen() {
    return OnUi<bool>([] { return OpenQuestionBox() == nullptr; });
}

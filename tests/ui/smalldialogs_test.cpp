// The small dialogs under Xvfb: Quick Connect's "Download File" rule, the
// login prompt's focus and "Don't prompt" setting, the About box's texts,
// Quote, the Properties page; keys, Tab order and fit for each.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>

#include <fstream>
#include <iterator>
#include <string>

#include "commandline.h"
#include "aboutdlg.h"
#include "dialog_test_support.h"
#include "helpers.h"
#include "itemgenpage.h"
#include "logindlg.h"
#include "quickconnectdlg.h"
#include "quotedlg.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "uiquestion.h"

namespace {

class SmallDialogTest : public ::testing::Test {
protected:
    RegistrySandbox m_registry;
};

wxTextCtrl* Edit(wxWindow* dlg, int id) { return static_cast<wxTextCtrl*>(dlg->FindWindow(id)); }
wxCheckBox* Check(wxWindow* dlg, int id) { return static_cast<wxCheckBox*>(dlg->FindWindow(id)); }

// --- Quick Connect ---

struct DownloadCase {
    const char* site;
    bool enabled;
};

TEST_F(SmallDialogTest, QuickConnectEnablesDownloadForFtpUrlsNotEndingInSlash) {
    const DownloadCase cases[] = {
        {"ftp://example.com/pub/file.txt", true},
        {"FTP://example.com/pub/file.txt", true},
        {"fTp://example.com/pub/file.txt", true},
        {"ftp://example.com/pub/", false},
        {"ftp://example.com", true},  // a host alone, no trailing "/"
        {"ftp://", false},
        {"ftp:", false},  // shorter than six characters
        {"ftp.example.com", false},
        {"http://example.com/a.txt", false},
        {" ftp://example.com/a.txt", false},
        {"", false},
    };
    auto dlg = MakeOnUi<CQuickConnectDlg>([] { return new CQuickConnectDlg(nullptr); });
    const int rc = RunModal<CQuickConnectDlg>(*dlg, [&](CQuickConnectDlg& d) {
        EXPECT_EQ(Edit(&d, 1048)->GetValue(), "");
        EXPECT_FALSE(d.FindWindow(1070)->IsEnabled()) << "opened with no address";
        for (const DownloadCase& c : cases) {
            Edit(&d, 1048)->SetValue(c.site);  // as typed: a change event
            EXPECT_EQ(d.FindWindow(1070)->IsEnabled(), c.enabled) << c.site;
        }
        Click(d.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(rc, IDCANCEL);
    EXPECT_EQ(dlg->m_strSite, "") << "Cancel gives nothing back";
}

TEST_F(SmallDialogTest, QuickConnectKeepsTheCheckMarkOfADisabledBox) {
    auto dlg = MakeOnUi<CQuickConnectDlg>([] { return new CQuickConnectDlg(nullptr); });
    dlg->m_strSite = "ftp://example.com/a.zip";
    const int rc = RunModal<CQuickConnectDlg>(*dlg, [](CQuickConnectDlg& d) {
        EXPECT_TRUE(d.FindWindow(1070)->IsEnabled()) << "the preset address counts at opening";
        EXPECT_EQ(TabOrder(&d), (std::vector<int>{1048, 1070, wxID_OK, wxID_CANCEL}));
        ExpectTextsFit(&d);
        Check(&d, 1070)->SetValue(true);
        Edit(&d, 1048)->SetValue("example.com");
        EXPECT_FALSE(d.FindWindow(1070)->IsEnabled());
        Edit(&d, 1048)->SetFocus();
        PressKey(&d, WXK_RETURN);
    });
    EXPECT_EQ(rc, IDOK);
    EXPECT_EQ(dlg->m_strSite, "example.com");
    EXPECT_TRUE(dlg->m_bDownloadFile);
}

TEST(QuickConnectHistory, DropsThePasswordOfAnFtpUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://user:secret@example.com/pub/a.txt", "ftp://user@example.com/pub/a.txt"},
        {"FTP://user:secret@example.com", "FTP://user@example.com"},
        {"ftp://user:p@ss:w@example.com/", "ftp://user:p@ss:@example.com/"},  // user "user:p@ss"
        {"ftp://a:b:c@h/", "ftp://a:b:@h/"},
        {"ftp://user:secret@example.com/mail@box/", "ftp://user@example.com/mail@box/"},
        {"ftp://user@example.com/", "ftp://user@example.com/"},
        {"ftp://example.com:2121/pub", "ftp://example.com:2121/pub"},
        {"example.com", "example.com"},
        {"http://user:secret@example.com/", "http://user:secret@example.com/"},
    };
    for (const auto& [site, kept] : cases) {
        EXPECT_EQ(CQuickConnectDlg::HistoryText(site), kept) << site;
        // Read back, the text names the same user and holds no password.
        FtpUrlParts before, after;
        if (!SplitFtpUrl(site, before)) continue;
        ASSERT_TRUE(SplitFtpUrl(kept, after)) << kept;
        EXPECT_EQ(after.user, before.user) << kept;
        EXPECT_TRUE(after.password.IsEmpty()) << kept;
    }
}

// --- Login prompt ---

struct LoginRun {
    int rc = 0;
    int focus = 0;
    wxString profileText;
};

// Opens the prompt, notes where the cursor starts and the profile text, then act.
LoginRun RunLogin(CLoginDlg& dlg, const std::function<void(CLoginDlg&)>& act) {
    LoginRun run;
    run.rc = RunModal<CLoginDlg>(dlg, [&](CLoginDlg& d) {
        run.focus = FocusIdIn(&d);
        run.profileText = Text(&d, 1037);
        act(d);
    });
    return run;
}

TEST_F(SmallDialogTest, LoginPromptStartsInTheLoginOrThePasswordField) {
    static constexpr const char* kLongName = "Work & Home: the archive server in the basement of the old building";
    for (const char* login : {"", "alice"}) {
        auto dlg = MakeOnUi<CLoginDlg>([] { return new CLoginDlg(kLongName, nullptr); });
        dlg->m_strLogin = login;
        const LoginRun run = RunLogin(*dlg, [](CLoginDlg& d) {
            ExpectTextsFit(&d);
            PressKey(&d, WXK_ESCAPE);
        });
        EXPECT_EQ(run.focus, *login ? 1005 : 1004) << "login '" << login << "'";
        EXPECT_EQ(run.profileText, wxString("Profile: ") + kLongName);
        EXPECT_EQ(run.rc, IDCANCEL);
    }
}

TEST_F(SmallDialogTest, LoginPromptDontPromptIsWrittenOnlyAtOk) {
    // Cancel with the box checked and a password typed: nothing changes.
    auto cancelled = MakeOnUi<CLoginDlg>([] { return new CLoginDlg("Work", nullptr); });
    cancelled->m_strLogin = "alice";
    const LoginRun no = RunLogin(*cancelled, [](CLoginDlg& d) {
        Check(&d, 1038)->SetValue(true);
        Edit(&d, 1005)->SetValue("typed-secret");
        Click(d.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(no.rc, IDCANCEL);
    EXPECT_EQ(cancelled->m_strPassword, "");
    EXPECT_EQ(GetProfileString("Settings", "PasswordPrompt", "absent"), "absent");

    auto accepted = MakeOnUi<CLoginDlg>([] { return new CLoginDlg("Work", nullptr); });
    accepted->m_strLogin = "alice";
    const LoginRun yes = RunLogin(*accepted, [](CLoginDlg& d) {
        EXPECT_EQ(TabOrder(&d), (std::vector<int>{1004, 1005, 1038, wxID_OK, wxID_CANCEL}));
        ExpectTextsFit(&d);
        Edit(&d, 1004)->SetValue("bob");
        Edit(&d, 1005)->SetValue("typed-secret");
        Check(&d, 1038)->SetValue(true);
        Edit(&d, 1005)->SetFocus();
        PressKey(&d, WXK_RETURN);
    });
    EXPECT_EQ(yes.rc, IDOK);
    EXPECT_EQ(accepted->m_strLogin, "bob");
    EXPECT_EQ(accepted->m_strPassword, "typed-secret");
    EXPECT_EQ(ReadSetting(settings::kPasswordPrompt), 0u);

    // The answer is for the one connection: the store never holds it.
    RegCloseStore();
    std::ifstream in(m_registry.path(), std::ios::binary);
    const std::string store((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(store.empty());
    EXPECT_EQ(store.find("typed-secret"), std::string::npos);
}

TEST_F(SmallDialogTest, LabelMnemonicsMoveTheFocus) {
    auto dlg = MakeOnUi<CLoginDlg>([] { return new CLoginDlg("Work", nullptr); });
    int afterP = 0, afterL = 0;
    RunModal<CLoginDlg>(*dlg, [&](CLoginDlg& d) {
        PressKey(&d, 'P', wxMOD_ALT);
        afterP = FocusIdIn(&d);
        PressKey(&d, 'l', wxMOD_ALT);
        afterL = FocusIdIn(&d);
        Click(d.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(afterP, 1005);
    EXPECT_EQ(afterL, 1004);
}

// --- Quote ---

TEST_F(SmallDialogTest, QuoteGivesTheCommandOnlyAtOk) {
    for (int key : {WXK_ESCAPE, WXK_RETURN}) {
        auto dlg = MakeOnUi<CQuoteDlg>([] { return new CQuoteDlg(nullptr); });
        dlg->m_strCommand = "NOOP";
        const int rc = RunModal<CQuoteDlg>(*dlg, [&](CQuoteDlg& d) {
            EXPECT_EQ(Edit(&d, 1076)->GetValue(), "NOOP");
            ExpectTextsFit(&d);
            Edit(&d, 1076)->SetValue("SITE CHMOD 644 a.txt");
            Edit(&d, 1076)->SetFocus();
            PressKey(&d, key);
        });
        EXPECT_EQ(rc, key == WXK_RETURN ? IDOK : IDCANCEL);
        EXPECT_EQ(dlg->m_strCommand, key == WXK_RETURN ? "SITE CHMOD 644 a.txt" : "NOOP");
    }
}

// --- About ---

TEST(AboutVersionText, FormatsMinorAndBuildWithLeadingZeros) {
    EXPECT_EQ(CAboutDlg::VersionText(1, 2, 5), "Version 1.02 (Build 005)");
    EXPECT_EQ(CAboutDlg::VersionText(2, 10, 123), "Version 2.10 (Build 123)");
}

TEST_F(SmallDialogTest, AboutShowsTheProgramsVersionAndTheContactSetting) {
    int major = 0, minor = 0, build = 0;
    ASSERT_TRUE(GetFileVersionNumbers("/proc/self/exe", major, minor, build));
    const CString expected = CAboutDlg::VersionText(major, minor, build);

    for (const char* contact : {static_cast<const char*>(nullptr), "help@corvane.test"}) {
        if (contact) WriteSetting(settings::kContact, contact);
        auto dlg = MakeOnUi<CAboutDlg>([] { return new CAboutDlg(nullptr); });
        wxString version, shown;
        const int rc = RunModal<CAboutDlg>(*dlg, [&](CAboutDlg& d) {
            version = Text(&d, 1008);
            shown = Text(&d, 1015);
            EXPECT_EQ(d.GetTitle(), "About Corvane");
            ExpectTextsFit(&d);
            PressKey(&d, WXK_ESCAPE);
        });
        EXPECT_EQ(rc, IDOK);
        EXPECT_EQ(version, expected.c_str());
        EXPECT_EQ(shown, contact ? contact : settings::kContact.defaultValue);
    }
}

// --- Properties page ---

TEST_F(SmallDialogTest, PropertiesPageShowsTheCallersTextsReadOnly) {
    wxString name, size, perms;
    bool readOnly = false;
    ASSERT_TRUE(RunOnUiThread([&] {
        wxDialog sheet(nullptr, wxID_ANY, "a.txt Properties");
        CItemGenPage* page = new CItemGenPage(wxArtProvider::GetBitmapBundle(wxART_NORMAL_FILE));
        page->m_strName = "a&b.txt";
        page->m_strSize = "1,024 bytes";
        page->m_strPermissions = "-rw-r--r--";
        ASSERT_TRUE(page->Create(&sheet));
        name = Text(page, 1001);
        size = Text(page, 13064);
        perms = Text(page, 13075);
        readOnly = !Edit(page, 13060)->IsEditable() && !Edit(page, 1001)->IsEditable();
        ExpectTextsFit(page);
    }));
    EXPECT_EQ(name, "a&b.txt");
    EXPECT_EQ(size, "1,024 bytes");
    EXPECT_EQ(perms, "-rw-r--r--");
    EXPECT_TRUE(readOnly);
}

}  // namespace

// The Options sheet and its six pages under Xvfb: what a page reads, when and
// in which order it writes, its checks and messages, the enabled states, the
// temporary folder it moves and the lists it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/statbox.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "conoptpage.h"
#include "conprofile.h"
#include "dialog_test_support.h"
#include "fwpage.h"
#include "genpage.h"
#include "msgbox.h"
#include "optionssheet.h"
#include "pathspage.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "settings.h"
#include "stringlists.h"
#include "tempfolder.h"
#include "transpage.h"
#include "typespage.h"
#include "uiquestion.h"
#include "commandids.h"
#include "frame_test_support.h"
#include "ftpdir.h"
#include "ftplist.h"
#include "ftptree.h"
#include "logqueue.h"
#include "logview.h"
#include "mainframe.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

struct Box {
    std::string text;
    UINT flags;
};

constexpr const char* kSection = "Settings";
const std::string kInteger = "Please enter an integer.";
const std::string kPositive = "Please enter a positive integer.";
const std::string kInvalidPath = "Invalid path specified.";

std::string Range(int min, int max) {
    return "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".";
}

// A stored Settings value as text; nullopt when it is missing.
std::optional<std::string> Stored(const char* name) {
    const CString missing = "\x01missing";
    CString text = GetProfileString(kSection, name, missing);
    if (text == missing) return std::nullopt;
    return text.str();
}
std::optional<long long> StoredInt(const char* name) {
    const UINT value = GetProfileInt(kSection, name, 12345);
    if (value == 12345 && GetProfileInt(kSection, name, 54321) == 54321) return std::nullopt;
    return static_cast<int>(value);
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path runtime = m_box.makeFolder("runtime");
        fs::permissions(runtime, fs::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_defaultTemp = runtime.string() + "/kivo/";
        ASSERT_TRUE(m_temp.Setup());
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back({text.str(), flags});
            return IDOK;
        });
        RegSetWriteFailureHook([this](const char* op, HKEY, LPCTSTR name) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::string(op) == "RegSetValueEx" && name) m_writes.emplace_back(name);
            return false;
        });
    }
    void TearDown() override {
        if (m_sheet) {
            RunOnUiThread([&] {
                m_sheet->m_onClosed = nullptr;
                delete m_sheet;
            });
        }
        SetEngineMessageBoxHandler({});
        RegSetWriteFailureHook({});
        SetListingTempDir("");
        if (m_oldRuntime) setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }

    void Open(int page = COptionsSheet::kGeneral) {
        m_sheet = OnUi<COptionsSheet*>([&] {
            auto* sheet = new COptionsSheet(nullptr, &m_temp, page);
            sheet->m_onClosed = [this] {
                // The sheet is deleted by now.
                bool sheetLeft = false;
                for (wxWindow* w : wxTopLevelWindows) sheetLeft |= dynamic_cast<COptionsSheet*>(w) != nullptr;
                m_closedWithSheetLeft = sheetLeft;
                ++m_closed;
            };
            sheet->Open();
            return sheet;
        });
        ASSERT_NE(m_sheet, nullptr);
    }
    template <class P>
    P* Page(int index) {
        return OnUi<P*>([&] { return dynamic_cast<P*>(m_sheet->GetPage(index)); });
    }
    void Ui(const std::function<void()>& fn) { ASSERT_TRUE(RunOnUiThread(fn)); }
    // A click on a tab; false when the page left refused.
    bool Select(int index) {
        return OnUi<bool>([&] { return m_sheet->SelectPage(index); });
    }
    void Press(int id) {
        Ui([&] { Click(m_sheet->FindWindow(id)); });
    }
    // OK or Cancel, and the sheet gone.
    void CloseWith(int id) {
        Press(id);
        ASSERT_TRUE(WaitFor([&] { return m_closed.load() == 1; }, kDeadline));
        m_sheet = nullptr;
    }
    Names Writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    void ClearWrites() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.clear();
    }
    std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    static void Type(wxWindow* page, int id, const char* text) {
        auto* edit = dynamic_cast<wxTextCtrl*>(page->FindWindow(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->SetValue(wxString::FromUTF8(text));  // as typed: the change is notified
    }
    static void Toggle(wxWindow* page, int id) {
        auto* box = dynamic_cast<wxCheckBox*>(page->FindWindow(id));
        ASSERT_NE(box, nullptr) << id;
        box->SetValue(!box->GetValue());
        wxCommandEvent click(wxEVT_CHECKBOX, id);
        click.SetEventObject(box);
        click.SetInt(box->GetValue());
        box->GetEventHandler()->ProcessEvent(click);
    }
    static void Choose(wxWindow* page, int id) {
        auto* button = dynamic_cast<wxRadioButton*>(page->FindWindow(id));
        ASSERT_NE(button, nullptr) << id;
        button->SetValue(true);
        wxCommandEvent click(wxEVT_RADIOBUTTON, id);
        click.SetEventObject(button);
        click.SetInt(1);
        button->GetEventHandler()->ProcessEvent(click);
    }
    static std::string TextOf(wxWindow* page, int id) {
        auto* edit = dynamic_cast<wxTextCtrl*>(page->FindWindow(id));
        return edit ? edit->GetValue().utf8_string() : "<none>";
    }
    static bool Checked(wxWindow* page, int id) {
        auto* box = dynamic_cast<wxCheckBox*>(page->FindWindow(id));
        if (auto* radio = dynamic_cast<wxRadioButton*>(page->FindWindow(id))) return radio->GetValue();
        return box && box->GetValue();
    }
    static bool Enabled(wxWindow* page, int id) {
        wxWindow* w = page->FindWindow(id);
        return w && w->IsThisEnabled();
    }

    Sandbox m_box;
    RegistrySandbox m_registry;
    std::optional<std::string> m_oldRuntime;
    std::string m_defaultTemp;
    CTempFolder m_temp;
    COptionsSheet* m_sheet = nullptr;
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_closedWithSheetLeft{true};
    std::mutex m_mutex;
    Names m_writes;
    std::vector<Box> m_boxes;
};

// ---- The sheet ----

TEST_F(OptionsTest, TheSheetHasSixPagesInOrderOnTheFirstAndApplyStaysDisabled) {
    Open();
    Ui([&] {
        EXPECT_EQ(m_sheet->GetTitle(), "Options");
        ASSERT_EQ(m_sheet->m_pNotebook->GetPageCount(), 6u);
        const char* titles[] = {"General", "Paths", "Connection", "Transfers", "Firewall", "File Types"};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m_sheet->m_pNotebook->GetPageText(i), titles[i]);
        EXPECT_EQ(m_sheet->GetActiveIndex(), 0);
        EXPECT_FALSE(m_sheet->FindWindow(wxID_APPLY)->IsEnabled());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(m_sheet->GetPage(i)->IsActivated(), i == 0) << i;
        ExpectTextsFit(m_sheet);
    });
    CloseWith(wxID_CANCEL);
}

// The controls Tab visits inside a window, in order, groups included.
void CollectTabOrder(wxWindow* parent, std::vector<int>& ids) {
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown()) continue;
        if (dynamic_cast<wxStaticBox*>(child)) CollectTabOrder(child, ids);
        else if (child->CanAcceptFocusFromKeyboard() && child->IsEnabled()) ids.push_back(child->GetId());
    }
}

// Each page in the order it is read, so Tab walks it from the top.
TEST_F(OptionsTest, TabWalksEachPageInTheOrderItIsLaidOutAndEveryTextFits) {
    const std::vector<int> orders[COptionsSheet::kPageCount] = {
        {CGenPage::IDC_EMAIL, CGenPage::IDC_LOG_HILIGHT, CGenPage::IDC_ENABLE_SOUND, CGenPage::IDC_SAVE_SIZE_POS,
         CGenPage::IDC_DESC_BAR},
        {CPathsPage::IDC_DOWNLOAD_PATH, CPathsPage::IDC_BROWSE_DOWNLOAD, CPathsPage::IDC_TEMP_PATH,
         CPathsPage::IDC_BROWSE_TEMP, CPathsPage::IDC_CLEAN_UP, CPathsPage::IDC_VERIFY, CPathsPage::IDC_CASE_LOWER,
         CPathsPage::IDC_CASE_PROPER, CPathsPage::IDC_CASE_AS_IS},
        {CConOptPage::IDC_STARTUP_CONNECT, CConOptPage::IDC_PASSWORD_PROMPT, CConOptPage::IDC_HIDE_DOTS,
         CConOptPage::IDC_KEEP_ALIVE, CConOptPage::IDC_ATTEMPTS, CConOptPage::IDC_TIMEOUT,
         CConOptPage::IDC_RETRY_WAIT},
        {CTransPage::IDC_AUTOLOAD_DESC, CTransPage::IDC_AUTOLOAD_MAX, CTransPage::IDC_OPEN_WARNING,
         CTransPage::IDC_OPEN_THRESHOLD, CTransPage::IDC_DLG_THRESHOLD, CTransPage::IDC_BG_THRESHOLD,
         CTransPage::IDC_SEQUENTIALLY, CTransPage::IDC_SIMULTANEOUSLY},  // the limit waits for "Simultaneously"
        {CFwPage::IDC_PASV_MODE, CFwPage::IDC_USE_FIREWALL, CFwPage::IDC_HOST, CFwPage::IDC_PORT,
         CFwPage::IDC_TYPE_USER, CFwPage::IDC_TYPE_OPEN_UPPER, CFwPage::IDC_TYPE_OPEN_LOWER},
        {CTypesPage::IDC_DESC_LIST, CTypesPage::IDC_NEW_DESC, CTypesPage::IDC_ADD_DESC, CTypesPage::IDC_REMOVE_DESC,
         CTypesPage::IDC_EXT_LIST, CTypesPage::IDC_NEW_EXT, CTypesPage::IDC_ADD_EXT, CTypesPage::IDC_REMOVE_EXT},
    };
    Open();
    for (int page = 0; page < COptionsSheet::kPageCount; ++page) {
        ASSERT_TRUE(Select(page));
        Ui([&] {
            std::vector<int> ids;
            CollectTabOrder(m_sheet->GetPage(page), ids);
            EXPECT_EQ(ids, orders[page]) << m_sheet->GetPage(page)->GetTitle();
            ExpectTextsFit(m_sheet->GetPage(page));
        });
    }
    CloseWith(wxID_CANCEL);
}

TEST_F(OptionsTest, CancelAtOnceWritesNothingAndTheOwnerIsToldOnceTheSheetIsGone) {
    Open();
    CloseWith(wxID_CANCEL);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(m_closedWithSheetLeft.load());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsTest, AChangeKeptByLeavingItsPageSurvivesCancelOnTheNextPage) {
    Open();
    Ui([&] { Toggle(m_sheet->GetPage(0), CGenPage::IDC_ENABLE_SOUND); });
    ASSERT_TRUE(Select(COptionsSheet::kPaths));
    EXPECT_EQ(Writes(), (Names{"Email", "LogHiLight", "EnableSound", "SaveSizePos", "DescBar"}));
    EXPECT_EQ(StoredInt("EnableSound"), 0);
    EXPECT_EQ(Stored("Email"), "");
    Ui([&] { Type(m_sheet->GetPage(1), CPathsPage::IDC_DOWNLOAD_PATH, "/nowhere/at/all"); });
    ClearWrites();
    CloseWith(wxID_CANCEL);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(StoredInt("EnableSound"), 0);
    EXPECT_FALSE(Stored("DownloadPath"));
    EXPECT_TRUE(Boxes().empty()) << "Cancel checks nothing";
}

TEST_F(OptionsTest, OkStoresTheActivePageAndAPageEnteredAgainIsNotReadAgain) {
    Open(COptionsSheet::kFirewall);
    Ui([&] { Choose(m_sheet->GetPage(COptionsSheet::kFirewall), CFwPage::IDC_TYPE_OPEN_LOWER); });
    ASSERT_TRUE(Select(COptionsSheet::kGeneral));
    EXPECT_EQ(StoredInt("FirewallType"), 2);
    EXPECT_EQ(Writes(), (Names{"PasvMode", "UseFirewall", "FirewallPort", "FirewallType", "FirewallHost",
                               "FirewallUser", CFwPage::kPasswordValue}));
    // Changed behind the sheet's back: the page keeps what it showed.
    WriteProfileString(kSection, "FirewallHost", "elsewhere");
    ASSERT_TRUE(Select(COptionsSheet::kFirewall));
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kFirewall);
        EXPECT_EQ(TextOf(page, CFwPage::IDC_HOST), "");
        Type(page, CFwPage::IDC_HOST, "fw.example.test");
    });
    ClearWrites();
    CloseWith(wxID_OK);
    EXPECT_EQ(Stored("FirewallHost"), "fw.example.test");
    EXPECT_EQ(Writes().size(), 7u);
    EXPECT_FALSE(m_closedWithSheetLeft.load());
}

// Every page, opened on an empty store and left without a change, shows its
// defaults and writes nothing: a missing setting stays missing.
TEST_F(OptionsTest, PagesLeftUnchangedShowTheirDefaultsAndWriteNothing) {
    struct Shown {
        int page;
        int id;
        const char* text;  // for an edit; nullptr: a check box or radio button
        bool checked;
    };
    const Shown shown[] = {
        {COptionsSheet::kGeneral, CGenPage::IDC_EMAIL, "", false},
        {COptionsSheet::kGeneral, CGenPage::IDC_LOG_HILIGHT, nullptr, false},
        {COptionsSheet::kGeneral, CGenPage::IDC_ENABLE_SOUND, nullptr, true},
        {COptionsSheet::kGeneral, CGenPage::IDC_SAVE_SIZE_POS, nullptr, false},
        {COptionsSheet::kGeneral, CGenPage::IDC_DESC_BAR, nullptr, true},
        {COptionsSheet::kPaths, CPathsPage::IDC_DOWNLOAD_PATH, "", false},
        {COptionsSheet::kPaths, CPathsPage::IDC_TEMP_PATH, "", false},  // the default folder
        {COptionsSheet::kPaths, CPathsPage::IDC_CLEAN_UP, nullptr, true},
        {COptionsSheet::kPaths, CPathsPage::IDC_VERIFY, nullptr, true},
        {COptionsSheet::kPaths, CPathsPage::IDC_CASE_LOWER, nullptr, false},
        {COptionsSheet::kPaths, CPathsPage::IDC_CASE_PROPER, nullptr, false},
        {COptionsSheet::kPaths, CPathsPage::IDC_CASE_AS_IS, nullptr, true},
        {COptionsSheet::kConnection, CConOptPage::IDC_STARTUP_CONNECT, nullptr, true},
        {COptionsSheet::kConnection, CConOptPage::IDC_PASSWORD_PROMPT, nullptr, true},
        {COptionsSheet::kConnection, CConOptPage::IDC_HIDE_DOTS, nullptr, false},
        {COptionsSheet::kConnection, CConOptPage::IDC_KEEP_ALIVE, nullptr, true},
        {COptionsSheet::kConnection, CConOptPage::IDC_ATTEMPTS, "1", false},
        {COptionsSheet::kConnection, CConOptPage::IDC_TIMEOUT, "90", false},
        {COptionsSheet::kConnection, CConOptPage::IDC_RETRY_WAIT, "10", false},
        {COptionsSheet::kTransfers, CTransPage::IDC_AUTOLOAD_DESC, nullptr, true},
        {COptionsSheet::kTransfers, CTransPage::IDC_AUTOLOAD_MAX, "50", false},
        {COptionsSheet::kTransfers, CTransPage::IDC_OPEN_WARNING, nullptr, true},
        {COptionsSheet::kTransfers, CTransPage::IDC_OPEN_THRESHOLD, "50", false},
        {COptionsSheet::kTransfers, CTransPage::IDC_DLG_THRESHOLD, "5", false},
        {COptionsSheet::kTransfers, CTransPage::IDC_BG_THRESHOLD, "50", false},
        {COptionsSheet::kTransfers, CTransPage::IDC_SEQUENTIALLY, nullptr, true},
        {COptionsSheet::kTransfers, CTransPage::IDC_SIMULTANEOUSLY, nullptr, false},
        {COptionsSheet::kTransfers, CTransPage::IDC_LIMIT_TRANSFERS, nullptr, true},
        {COptionsSheet::kTransfers, CTransPage::IDC_MAX_TRANSFERS, "5", false},
        {COptionsSheet::kFirewall, CFwPage::IDC_PASV_MODE, nullptr, false},
        {COptionsSheet::kFirewall, CFwPage::IDC_USE_FIREWALL, nullptr, false},
        {COptionsSheet::kFirewall, CFwPage::IDC_HOST, "", false},
        {COptionsSheet::kFirewall, CFwPage::IDC_PORT, "21", false},
        {COptionsSheet::kFirewall, CFwPage::IDC_TYPE_USER, nullptr, true},
        {COptionsSheet::kFirewall, CFwPage::IDC_USER_ID, "", false},
        {COptionsSheet::kFirewall, CFwPage::IDC_PASSWORD, "", false},
    };
    Open();
    for (int page = 1; page < COptionsSheet::kPageCount; ++page) ASSERT_TRUE(Select(page)) << page;
    Ui([&] {
        for (const Shown& s : shown) {
            SCOPED_TRACE("page " + std::to_string(s.page) + " control " + std::to_string(s.id));
            wxWindow* page = m_sheet->GetPage(s.page);
            if (s.text) EXPECT_EQ(TextOf(page, s.id), s.text);
            else EXPECT_EQ(Checked(page, s.id), s.checked);
        }
        EXPECT_EQ(dynamic_cast<wxTextCtrl*>(m_sheet->GetPage(1)->FindWindow(CPathsPage::IDC_TEMP_PATH))->GetHint(),
                  m_defaultTemp);
    });
    CloseWith(wxID_OK);
    EXPECT_TRUE(Writes().empty());
    for (const char* name : {"Email", "EnableSound", "CleanUpTemp", "ConnectAttempts", "MaxTransfers", "FirewallPort"})
        EXPECT_FALSE(Stored(name)) << name;
    EXPECT_TRUE(Boxes().empty());
}

// The General page writes the e-mail field with any change of the page; left
// empty, anonymous logins keep the default address rather than none.
TEST_F(OptionsTest, AnEmptyEmailFieldLeavesAnonymousLoginsTheDefaultAddress) {
    CConProfile site("Anonymous site");
    site.m_strHost = "127.0.0.1";
    ASSERT_TRUE(site.m_bAnonLogin);
    ASSERT_TRUE(site.Save());
    struct Case {
        const char* typed;  // nullptr: the field left as it is
        const char* password;
    } cases[] = {
        {nullptr, settings::kEmail.defaultValue},
        {"me@example.org", "me@example.org"},
        {"", settings::kEmail.defaultValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "untouched");
        m_closed = 0;
        Open();
        Ui([&] {
            wxWindow* page = m_sheet->GetPage(COptionsSheet::kGeneral);
            if (c.typed) Type(page, CGenPage::IDC_EMAIL, c.typed);
            Toggle(page, CGenPage::IDC_ENABLE_SOUND);
        });
        CloseWith(wxID_OK);
        CConProfile loaded("Anonymous site");
        ASSERT_TRUE(loaded.Load());
        EXPECT_TRUE(loaded.m_bAnonLogin);
        EXPECT_EQ(loaded.m_strPassword.str(), std::string(c.password));
    }
}

// A number field that fails its check: one message, the focus on the field,
// the page stays and stores none of its values.
TEST_F(OptionsTest, ANumberFieldThatFailsItsCheckKeepsThePageAndStoresNothing) {
    struct Case {
        int page;
        int id;
        const char* typed;
        std::string message;
    } cases[] = {
        {COptionsSheet::kConnection, CConOptPage::IDC_ATTEMPTS, "three", kInteger},
        {COptionsSheet::kConnection, CConOptPage::IDC_ATTEMPTS, "", kInteger},
        {COptionsSheet::kConnection, CConOptPage::IDC_ATTEMPTS, "99999999999", kInteger},
        {COptionsSheet::kConnection, CConOptPage::IDC_TIMEOUT, "0", Range(1, 9999)},
        {COptionsSheet::kConnection, CConOptPage::IDC_TIMEOUT, "10000", Range(1, 9999)},
        {COptionsSheet::kConnection, CConOptPage::IDC_RETRY_WAIT, "-1", Range(0, 9999)},
        {COptionsSheet::kTransfers, CTransPage::IDC_AUTOLOAD_MAX, "-5", kPositive},
        {COptionsSheet::kTransfers, CTransPage::IDC_OPEN_THRESHOLD, "1k", kPositive},
        {COptionsSheet::kTransfers, CTransPage::IDC_DLG_THRESHOLD, "4294967295", kPositive},
        {COptionsSheet::kTransfers, CTransPage::IDC_BG_THRESHOLD, "2147483648", kPositive},
        {COptionsSheet::kTransfers, CTransPage::IDC_MAX_TRANSFERS, "x", kInteger},
        {COptionsSheet::kFirewall, CFwPage::IDC_PORT, "0", Range(1, 65535)},
        {COptionsSheet::kFirewall, CFwPage::IDC_PORT, "65536", Range(1, 65535)},
        {COptionsSheet::kFirewall, CFwPage::IDC_PORT, "-21", kPositive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.typed + "\"");
        m_closed = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.clear();
        }
        Open(c.page);
        Ui([&] {
            if (c.id == CTransPage::IDC_MAX_TRANSFERS) Choose(m_sheet->GetPage(c.page), CTransPage::IDC_SIMULTANEOUSLY);
            Type(m_sheet->GetPage(c.page), c.id, c.typed);
        });
        EXPECT_FALSE(Select(COptionsSheet::kGeneral));
        Ui([&] {
            EXPECT_EQ(m_sheet->GetActiveIndex(), c.page);
            EXPECT_TRUE(HasFocusIn(m_sheet, m_sheet->GetPage(c.page)->FindWindow(c.id)));
            EXPECT_TRUE(m_sheet->GetPage(c.page)->m_bModified);
        });
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, c.message);
        EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_ICONEXCLAMATION));
        Press(wxID_OK);  // refused the same way
        EXPECT_EQ(Boxes().size(), 2u);
        EXPECT_TRUE(Writes().empty());
        CloseWith(wxID_CANCEL);
        EXPECT_TRUE(Writes().empty());
    }
}

TEST_F(OptionsTest, NumbersAtTheEdgesOfTheirRangesAreStored) {
    Open(COptionsSheet::kConnection);
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kConnection);
        Type(page, CConOptPage::IDC_TIMEOUT, " 9999 ");
        Type(page, CConOptPage::IDC_RETRY_WAIT, "0");
    });
    ASSERT_TRUE(Select(COptionsSheet::kFirewall));
    Ui([&] { Type(m_sheet->GetPage(COptionsSheet::kFirewall), CFwPage::IDC_PORT, "65535"); });
    ASSERT_TRUE(Select(COptionsSheet::kTransfers));
    Ui([&] { Type(m_sheet->GetPage(COptionsSheet::kTransfers), CTransPage::IDC_BG_THRESHOLD, "2147483647"); });
    CloseWith(wxID_OK);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(StoredInt("ConnectTimeout"), 9999);
    EXPECT_EQ(StoredInt("RetryWait"), 0);
    EXPECT_EQ(StoredInt("FirewallPort"), 65535);
    EXPECT_EQ(GetProfileInt(kSection, "BGTransThreshold", 0), 2147483647u);
}

// ---- General, Connection, Firewall ----

TEST_F(OptionsTest, TheConnectionPageStoresAttemptsBelowOneAsOneEvenWithoutAnotherChange) {
    WriteProfileInt(kSection, "ConnectAttempts", 0);
    Open(COptionsSheet::kConnection);
    ClearWrites();
    ASSERT_TRUE(Select(COptionsSheet::kGeneral));
    EXPECT_EQ(Writes(), (Names{"StartupConnect", "ConnectAttempts", "RetryWait", "PasswordPrompt", "HideDots",
                               "ConnectTimeout", "KeepAlive"}));
    EXPECT_EQ(StoredInt("ConnectAttempts"), 1);
    ASSERT_TRUE(Select(COptionsSheet::kConnection));
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kConnection);
        EXPECT_EQ(TextOf(page, CConOptPage::IDC_ATTEMPTS), "0") << "the field keeps what it showed";
        Type(page, CConOptPage::IDC_ATTEMPTS, "-3");
    });
    CloseWith(wxID_OK);
    EXPECT_EQ(StoredInt("ConnectAttempts"), 1);
}

TEST_F(OptionsTest, TheFirewallPasswordIsShownDecodedAndStoredEncodedButCannotBeEdited) {
    WriteProfileString(kSection, CFwPage::kPasswordValue, EncodePassword("fw-secret"));
    WriteProfileString(kSection, "FirewallUser", "proxyuser");
    Open(COptionsSheet::kFirewall);
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kFirewall);
        EXPECT_EQ(TextOf(page, CFwPage::IDC_PASSWORD), "fw-secret");
        EXPECT_TRUE(page->FindWindow(CFwPage::IDC_PASSWORD)->HasFlag(wxTE_PASSWORD));
        EXPECT_FALSE(Enabled(page, CFwPage::IDC_PASSWORD));
        EXPECT_FALSE(Enabled(page, CFwPage::IDC_USER_ID));
        Toggle(page, CFwPage::IDC_PASV_MODE);
    });
    CloseWith(wxID_OK);
    EXPECT_EQ(Stored(CFwPage::kPasswordValue), EncodePassword("fw-secret").str());
    EXPECT_EQ(Stored("FirewallUser"), "proxyuser");
    EXPECT_EQ(StoredInt("PasvMode"), 1);
}

// ---- Transfers ----

TEST_F(OptionsTest, TheTransfersPageStoresAtLeastTwoLoginsAndDisabledFieldsToo) {
    WriteProfileInt(kSection, "MaxTransfers", 1);
    Open(COptionsSheet::kTransfers);
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kTransfers);
        EXPECT_EQ(TextOf(page, CTransPage::IDC_MAX_TRANSFERS), "2") << "shown as 2";
        EXPECT_FALSE(Enabled(page, CTransPage::IDC_MAX_TRANSFERS)) << "one after another";
        Toggle(page, CTransPage::IDC_AUTOLOAD_DESC);
    });
    ClearWrites();
    ASSERT_TRUE(Select(COptionsSheet::kGeneral));
    EXPECT_EQ(Writes(), (Names{"AutoLoadDesc", "AutoLoadMax", "BGTransThreshold", "OpenWarning", "OpenWarnThreshold",
                               "TransDlgThreshold", "TransferMethod", "LimitTransfers", "MaxTransfers"}));
    EXPECT_EQ(StoredInt("MaxTransfers"), 2) << "the disabled field is stored";
    EXPECT_EQ(StoredInt("AutoLoadDesc"), 0);
    EXPECT_EQ(StoredInt("AutoLoadMax"), 50) << "disabled, still stored";

    ASSERT_TRUE(Select(COptionsSheet::kTransfers));
    Ui([&] {
        wxWindow* page = m_sheet->GetPage(COptionsSheet::kTransfers);
        Choose(page, CTransPage::IDC_SIMULTANEOUSLY);
        Type(page, CTransPage::IDC_MAX_TRANSFERS, "1");
    });
    CloseWith(wxID_OK);
    EXPECT_EQ(StoredInt("MaxTransfers"), 2);
    EXPECT_EQ(StoredInt("TransferMethod"), 1);
}

TEST_F(OptionsTest, TheTransfersPageEnablesEachGroupByItsSwitch) {
    struct State {
        const char* step;
        bool autoLoad, openWarning, limitBox, maxField;
    };
    Open(COptionsSheet::kTransfers);
    auto expect = [&](const State& s) {
        Ui([&] {
            SCOPED_TRACE(s.step);
            wxWindow* page = m_sheet->GetPage(COptionsSheet::kTransfers);
            for (int id : {CTransPage::IDC_AUTOLOAD_LABEL, CTransPage::IDC_AUTOLOAD_MAX, CTransPage::IDC_AUTOLOAD_UNIT})
                EXPECT_EQ(Enabled(page, id), s.autoLoad) << id;
            for (int id : {CTransPage::IDC_OPEN_LABEL, CTransPage::IDC_OPEN_THRESHOLD, CTransPage::IDC_OPEN_UNIT})
                EXPECT_EQ(Enabled(page, id), s.openWarning) << id;
            EXPECT_EQ(Enabled(page, CTransPage::IDC_LIMIT_TRANSFERS), s.limitBox);
            EXPECT_EQ(Enabled(page, CTransPage::IDC_MAX_TRANSFERS), s.maxField);
            EXPECT_EQ(Enabled(page, CTransPage::IDC_LOGINS_LABEL), s.maxField);
        });
    };
    auto act = [&](const std::function<void(wxWindow*)>& fn) {
        Ui([&] { fn(m_sheet->GetPage(COptionsSheet::kTransfers)); });
    };
    expect({"opened", true, true, false, false});
    act([](wxWindow* p) { Choose(p, CTransPage::IDC_SIMULTANEOUSLY); });
    expect({"simultaneously", true, true, true, true});
    act([](wxWindow* p) { Toggle(p, CTransPage::IDC_LIMIT_TRANSFERS); });
    expect({"no limit", true, true, true, false});
    act([](wxWindow* p) { Toggle(p, CTransPage::IDC_LIMIT_TRANSFERS); });
    expect({"limit again", true, true, true, true});
    act([](wxWindow* p) {
        Toggle(p, CTransPage::IDC_AUTOLOAD_DESC);
        Toggle(p, CTransPage::IDC_OPEN_WARNING);
    });
    expect({"no autoload, no warning", false, false, true, true});
    act([](wxWindow* p) { Choose(p, CTransPage::IDC_SEQUENTIALLY); });
    expect({"sequentially", false, false, false, false});
    CloseWith(wxID_CANCEL);
}

// ---- Paths ----

class PathsPageTest : public OptionsTest {
protected:
    wxWindow* PathsPage() { return m_sheet->GetPage(COptionsSheet::kPaths); }
    std::string OwnFolderIn(const fs::path& chosen) const {
        return (chosen / ("kivo-" + std::to_string(geteuid()))).string() + "/";
    }
};

TEST_F(PathsPageTest, AnExistingFolderTypedWithoutSlashIsStoredAsTypedAndHoldsTheNewTemporaryFolder) {
    fs::path chosen = m_box.makeFolder("chosen");
    fs::path download = m_box.makeFolder("download");
    const fs::path oldFolder(m_temp.GetPath().str());
    Open(COptionsSheet::kPaths);
    Ui([&] {
        Type(PathsPage(), CPathsPage::IDC_TEMP_PATH, chosen.c_str());
        Type(PathsPage(), CPathsPage::IDC_DOWNLOAD_PATH, download.c_str());
        Choose(PathsPage(), CPathsPage::IDC_CASE_LOWER);
    });
    CloseWith(wxID_OK);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Writes(), (Names{"DownloadPath", "TmpPath", "CleanUpTemp", "VerifyTempDelete", "ConvertCase"}));
    EXPECT_EQ(Stored("TmpPath"), chosen.string());
    EXPECT_EQ(Stored("DownloadPath"), download.string());
    EXPECT_EQ(StoredInt("ConvertCase"), 0);
    EXPECT_EQ(StoredInt("CleanUpTemp"), 1);
    EXPECT_EQ(m_temp.GetPath().str(), OwnFolderIn(chosen));
    EXPECT_EQ(GetListingTempDir().str(), OwnFolderIn(chosen));
    EXPECT_FALSE(fs::exists(oldFolder)) << "the old folder held only its lock file";

    // The next opening shows the choice in effect.
    m_closed = 0;
    Open(COptionsSheet::kPaths);
    Ui([&] { EXPECT_EQ(TextOf(PathsPage(), CPathsPage::IDC_TEMP_PATH), chosen.string()); });
    CloseWith(wxID_CANCEL);
}

TEST_F(PathsPageTest, AnEmptyDownloadFolderPassesAndAnEmptyTemporaryFolderIsTheDefault) {
    WriteProfileString(kSection, "DownloadPath", m_box.path().c_str());
    fs::path chosen = m_box.makeFolder("chosen");
    ASSERT_TRUE(m_temp.MoveTo(chosen.c_str()));
    Open(COptionsSheet::kPaths);
    Ui([&] {
        EXPECT_EQ(TextOf(PathsPage(), CPathsPage::IDC_DOWNLOAD_PATH), m_box.path().string());
        Type(PathsPage(), CPathsPage::IDC_DOWNLOAD_PATH, "");
        Type(PathsPage(), CPathsPage::IDC_TEMP_PATH, "");
    });
    CloseWith(wxID_OK);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Stored("DownloadPath"), "");
    EXPECT_EQ(Stored("TmpPath"), "");
    EXPECT_EQ(m_temp.GetPath().str(), m_defaultTemp) << "never the root";
}

// A folder that cannot be used is named where it was typed, and nothing of
// the page is stored, not even the check boxes.
TEST_F(PathsPageTest, AFolderThatFailsItsCheckIsRefusedWithItsTextSelected) {
    const std::string ownName = "kivo-" + std::to_string(geteuid());
    fs::path target = m_box.makeFolder("target");
    fs::permissions(target, fs::perms::owner_all);
    fs::path viaLink = m_box.makeFolder("via-link");
    fs::create_directory_symlink(target, viaLink / ownName);
    fs::path viaOpen = m_box.makeFolder("via-open");
    fs::create_directory(viaOpen / ownName);
    fs::permissions(viaOpen / ownName, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::path viaOther = m_box.makeFolder("via-other");
    fs::create_directory(viaOther / ownName);
    fs::permissions(viaOther / ownName, fs::perms::owner_all);
    const bool canChown = chown((viaOther / ownName).c_str(), 65534, 65534) == 0;
    fs::path file = m_box.writeFile("a-file", "x");
    const std::string missing = (m_box.path() / "missing").string();
    struct Case {
        const char* what;
        std::string download;
        std::string temp;
        int field;
    } cases[] = {
        {"a missing download folder", missing, "", CPathsPage::IDC_DOWNLOAD_PATH},
        {"a download folder that is a file", file.string(), "", CPathsPage::IDC_DOWNLOAD_PATH},
        {"both wrong: the download folder first", missing, missing, CPathsPage::IDC_DOWNLOAD_PATH},
        {"a missing temporary folder", "", missing, CPathsPage::IDC_TEMP_PATH},
        {"a relative temporary folder", "", "relative", CPathsPage::IDC_TEMP_PATH},
        {"a temporary folder that is a link", "", viaLink.string(), CPathsPage::IDC_TEMP_PATH},
        {"a temporary folder open to others", "", viaOpen.string(), CPathsPage::IDC_TEMP_PATH},
        {"a temporary folder of someone else's", "", canChown ? viaOther.string() : missing,
         CPathsPage::IDC_TEMP_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_closed = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.clear();
        }
        Open(COptionsSheet::kPaths);
        Ui([&] {
            Type(PathsPage(), CPathsPage::IDC_DOWNLOAD_PATH, c.download.c_str());
            Type(PathsPage(), CPathsPage::IDC_TEMP_PATH, c.temp.c_str());
            Toggle(PathsPage(), CPathsPage::IDC_CLEAN_UP);
        });
        EXPECT_FALSE(Select(COptionsSheet::kGeneral));
        Ui([&] {
            auto* field = dynamic_cast<wxTextCtrl*>(PathsPage()->FindWindow(c.field));
            EXPECT_TRUE(HasFocusIn(m_sheet, field));
            long from = -1, to = -1;
            field->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            EXPECT_EQ(to, field->GetLastPosition()) << "the whole text is selected";
        });
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, kInvalidPath);
        EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_ICONSTOP));
        CloseWith(wxID_CANCEL);
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(m_temp.GetPath().str(), m_defaultTemp);
    }
    EXPECT_TRUE(fs::is_empty(target)) << "nothing was made through the link";
}

// A chosen folder that could not be used at start-up is not dropped in
// silence: the page shows it, and leaving the page after a change names it.
TEST_F(PathsPageTest, AChoiceThatFailedAtStartUpIsShownAndNamedWhenThePageIsLeft) {
    const std::string gone = (m_box.path() / "unmounted").string();
    WriteProfileString(kSection, "TmpPath", gone.c_str());
    ASSERT_TRUE(m_temp.Setup());
    ASSERT_EQ(m_temp.GetPath().str(), m_defaultTemp);
    Open(COptionsSheet::kPaths);
    Ui([&] {
        EXPECT_EQ(TextOf(PathsPage(), CPathsPage::IDC_TEMP_PATH), gone);
        Choose(PathsPage(), CPathsPage::IDC_CASE_PROPER);
    });
    EXPECT_FALSE(Select(COptionsSheet::kGeneral));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, kInvalidPath);
    Ui([&] { EXPECT_TRUE(HasFocusIn(m_sheet, PathsPage()->FindWindow(CPathsPage::IDC_TEMP_PATH))); });
    CloseWith(wxID_CANCEL);
    EXPECT_EQ(Stored("TmpPath"), gone);
}

TEST_F(PathsPageTest, VerifyFollowsCleanUpAndTurningItOffWarnsOnce) {
    Open(COptionsSheet::kPaths);
    Ui([&] {
        Toggle(PathsPage(), CPathsPage::IDC_CLEAN_UP);
        EXPECT_FALSE(Enabled(PathsPage(), CPathsPage::IDC_VERIFY));
        Toggle(PathsPage(), CPathsPage::IDC_CLEAN_UP);
        EXPECT_TRUE(Enabled(PathsPage(), CPathsPage::IDC_VERIFY));
        Toggle(PathsPage(), CPathsPage::IDC_VERIFY);
        EXPECT_FALSE(Checked(PathsPage(), CPathsPage::IDC_VERIFY)) << "the box stays unchecked";
    });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.rfind("Be ABSOLUTELY sure that the path specified for temporary files", 0), 0u);
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    Ui([&] { Toggle(PathsPage(), CPathsPage::IDC_VERIFY); });
    EXPECT_EQ(Boxes().size(), 1u) << "checking it again asks nothing";
    Ui([&] { Toggle(PathsPage(), CPathsPage::IDC_VERIFY); });
    CloseWith(wxID_OK);
    EXPECT_EQ(StoredInt("VerifyTempDelete"), 0);
}

TEST_F(PathsPageTest, BrowseReplacesItsFieldOnlyAndCancelChangesNothing) {
    fs::path picked = m_box.makeFolder("picked");
    std::vector<std::string> titles;
    bool pick = false;
    Open(COptionsSheet::kPaths);
    Ui([&] {
        auto* page = dynamic_cast<CPathsPage*>(PathsPage());
        page->m_chooseFolder = [&](const wxString& title, CString& path) {
            titles.push_back(title.utf8_string());
            if (pick) path = picked.c_str();
            return pick;
        };
        Type(page, CPathsPage::IDC_TEMP_PATH, "typed/not/checked/yet");
        page->m_bModified = FALSE;
        Click(page->FindWindow(CPathsPage::IDC_BROWSE_DOWNLOAD));
        EXPECT_FALSE(page->m_bModified) << "a cancelled pick changes nothing";
        pick = true;
        Click(page->FindWindow(CPathsPage::IDC_BROWSE_DOWNLOAD));
        EXPECT_TRUE(page->m_bModified);
        EXPECT_EQ(TextOf(page, CPathsPage::IDC_DOWNLOAD_PATH), picked.string());
        EXPECT_EQ(TextOf(page, CPathsPage::IDC_TEMP_PATH), "typed/not/checked/yet");
        Click(page->FindWindow(CPathsPage::IDC_BROWSE_TEMP));
        EXPECT_EQ(TextOf(page, CPathsPage::IDC_TEMP_PATH), picked.string());
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Default Download Folder", "Default Download Folder",
                                                "Folder for Temporary Files"}));
    CloseWith(wxID_OK);
    EXPECT_EQ(Stored("DownloadPath"), picked.string());
    EXPECT_EQ(m_temp.GetPath().str(), OwnFolderIn(picked));
}

// ---- File Types ----

class TypesPageTest : public OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        g_descFileNames.Replace({"index.txt", "00index", "Files.BBS"});
        g_asciiExtensions.Replace({".txt", ".HTM", ".c"});
    }
    void TearDown() override {
        OptionsTest::TearDown();
        g_descFileNames.RemoveAll();
        g_asciiExtensions.RemoveAll();
    }
    CTypesPage* TypesPage() { return dynamic_cast<CTypesPage*>(m_sheet->GetPage(COptionsSheet::kFileTypes)); }
    static Names Items(const wxListBox* list) {
        Names items;
        for (const wxString& s : list->GetStrings()) items.push_back(s.utf8_string());
        return items;
    }
    static Names Entries(const CRegStringList& list) {
        Names names;
        for (const CString& s : *list.Snapshot()) names.push_back(s.str());
        return names;
    }
};

TEST_F(TypesPageTest, AddingFollowsTheRulesOfEachListAndKeepsThemSortedIgnoringCase) {
    struct Case {
        bool ascii;
        const char* typed;
        Names after;
        bool modified;
    } cases[] = {
        {false, "", {"00index", "Files.BBS", "index.txt"}, false},
        {false, "INDEX", {"00index", "Files.BBS", "index.txt"}, false},  // "index.txt" begins with it
        {false, "descript.ion", {"00index", "descript.ion", "Files.BBS", "index.txt"}, true},
        {true, "", {".c", ".HTM", ".txt"}, false},
        {true, ".T", {".c", ".HTM", ".txt"}, false},  // ".txt" begins with it
        {true, "TXT", {".c", ".HTM", ".txt", ".TXT"}, true},
        {true, "readme.md", {".c", ".HTM", ".md", ".txt"}, true},
        {true, ".tar.gz", {".c", ".HTM", ".tar.gz", ".txt"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        m_closed = 0;
        Open(COptionsSheet::kFileTypes);
        Ui([&] {
            CTypesPage* page = TypesPage();
            wxTextCtrl* edit = c.ascii ? page->m_pNewExt : page->m_pNewDesc;
            edit->SetValue(c.typed);
            Click(page->FindWindow(c.ascii ? CTypesPage::IDC_ADD_EXT : CTypesPage::IDC_ADD_DESC));
            EXPECT_EQ(Items(c.ascii ? page->m_pExtList : page->m_pDescList), c.after);
            EXPECT_EQ(page->m_bModified != FALSE, c.modified);
            EXPECT_EQ(edit->GetValue(), c.typed) << "the edit keeps its text";
        });
        CloseWith(wxID_CANCEL);
    }
    EXPECT_EQ(Entries(g_asciiExtensions), (Names{".txt", ".HTM", ".c"})) << "Cancel keeps the lists";
    EXPECT_TRUE(Writes().empty());
}

TEST_F(TypesPageTest, RemoveTakesTheSelectedEntryAndWithoutASelectionDoesNothing) {
    Open(COptionsSheet::kFileTypes);
    Ui([&] {
        CTypesPage* page = TypesPage();
        EXPECT_EQ(page->m_pDescList->GetSelection(), wxNOT_FOUND);
        Click(page->FindWindow(CTypesPage::IDC_REMOVE_DESC));
        Click(page->FindWindow(CTypesPage::IDC_REMOVE_EXT));
        EXPECT_FALSE(page->m_bModified);
        EXPECT_EQ(Items(page->m_pDescList), (Names{"00index", "Files.BBS", "index.txt"}));
        page->m_pExtList->SetSelection(1);  // .HTM
        Click(page->FindWindow(CTypesPage::IDC_REMOVE_EXT));
        EXPECT_TRUE(page->m_bModified);
        EXPECT_EQ(Items(page->m_pExtList), (Names{".c", ".txt"}));
    });
    CloseWith(wxID_CANCEL);
}

TEST_F(TypesPageTest, LeavingAfterAChangeReplacesBothListsInTheirSortedOrderAndSavesThem) {
    Open(COptionsSheet::kFileTypes);
    Ui([&] {
        CTypesPage* page = TypesPage();
        page->m_pNewExt->SetValue("..weird.ext");
        Click(page->FindWindow(CTypesPage::IDC_ADD_EXT));
        page->m_pNewDesc->SetValue("README");
        Click(page->FindWindow(CTypesPage::IDC_ADD_DESC));
    });
    CloseWith(wxID_OK);
    EXPECT_EQ(Entries(g_descFileNames), (Names{"00index", "Files.BBS", "index.txt", "README"}));
    EXPECT_EQ(Entries(g_asciiExtensions), (Names{"..weird.ext", ".c", ".HTM", ".txt"}));
    // What the store holds comes back on the next start.
    g_descFileNames.RemoveAll();
    g_asciiExtensions.RemoveAll();
    g_descFileNames.Load();
    g_asciiExtensions.Load();
    std::vector<std::string> desc = Entries(g_descFileNames), ascii = Entries(g_asciiExtensions);
    std::sort(desc.begin(), desc.end());
    std::sort(ascii.begin(), ascii.end());
    EXPECT_EQ(desc, (Names{"00index", "Files.BBS", "README", "index.txt"}));
    EXPECT_EQ(ascii, (Names{"..weird.ext", ".HTM", ".c", ".txt"}));
}

// ---- From the main window ----

// View/Options as the user opens it: the window takes no input but its log
// keeps updating; once the sheet is gone, OK and Cancel alike, the window is
// told and re-reads what it keeps (here the panes' description bars).
class OptionsFromTheMainWindow : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fs::path runtime = m_box.makeFolder("runtime");
        fs::permissions(runtime, fs::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_TRUE(m_temp.Setup());
        SetEngineMessageBoxHandler([](const CString&, UINT) { return IDOK; });
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640), [this](CMainFrame& frame) {
            frame.m_pTempFolder = &m_temp;
            frame.m_onOptionsChanged = [this] {
                bool sheetLeft = false;
                for (wxWindow* w : wxTopLevelWindows) sheetLeft |= dynamic_cast<COptionsSheet*>(w) != nullptr;
                m_sheetLeftWhenTold = sheetLeft;
                m_enabledWhenTold = m_frame->IsEnabled();
                m_listBarWhenTold = m_frame->m_pList->HasDescBar();
                ++m_told;
            };
        }));
    }
    void TearDown() override {
        if (m_frame) {
            RunOnUiThread([&] { m_frame->Close(); });
            EXPECT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        }
        SetEngineMessageBoxHandler({});
        SetListingTempDir("");
        if (m_oldRuntime) setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    COptionsSheet* Sheet() {
        return OnUi<COptionsSheet*>([&] { return m_frame->GetOptionsSheet(); });
    }

    Sandbox m_box;
    RegistrySandbox m_registry;
    std::optional<std::string> m_oldRuntime;
    CTempFolder m_temp;
    CMainFrame* m_frame = nullptr;
    UiWindowHandle m_handle;
    std::atomic<int> m_told{0};
    std::atomic<bool> m_sheetLeftWhenTold{true}, m_enabledWhenTold{false}, m_listBarWhenTold{true};
};

TEST_P(OptionsFromTheMainWindow, TheWindowWaitsKeepsItsLogAndRereadsOnceTheSheetIsGone) {
    ASSERT_TRUE(RunOnUiThread([&] {
        wxCommandEvent command(wxEVT_MENU, WxCommandId(ID_VIEW_OPTIONS));
        m_frame->GetEventHandler()->ProcessEvent(command);
    }));
    COptionsSheet* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(RunOnUiThread([&] {
        EXPECT_TRUE(sheet->IsShown());
        EXPECT_FALSE(m_frame->IsEnabled()) << "the window takes no input";
        EXPECT_EQ(sheet->GetParent(), m_frame);
        EXPECT_TRUE(HasFocusIn(sheet, sheet->GetPage(COptionsSheet::kGeneral)->FindWindow(CGenPage::IDC_EMAIL)));
        m_frame->OnViewOptions();  // a second opening raises the same sheet
        EXPECT_EQ(m_frame->GetOptionsSheet(), sheet);
    }));
    g_logQueue.Push("257 Logged while the sheet is open\r\n");
    EXPECT_TRUE(WaitFor(
        [&] { return OnUi<bool>([&] { return m_frame->m_pLog->GetValue().Contains("while the sheet is open"); }); },
        kDeadline));

    ASSERT_TRUE(RunOnUiThread([&] {
        wxWindow* general = sheet->GetPage(COptionsSheet::kGeneral);
        auto* bar = dynamic_cast<wxCheckBox*>(general->FindWindow(CGenPage::IDC_DESC_BAR));
        bar->SetValue(false);
        wxCommandEvent click(wxEVT_CHECKBOX, CGenPage::IDC_DESC_BAR);
        click.SetEventObject(bar);
        bar->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(sheet->SelectPage(COptionsSheet::kPaths));
        EXPECT_EQ(m_told.load(), 0) << "not while the sheet is open";
        Click(sheet->FindWindow(GetParam()));
    }));
    ASSERT_TRUE(WaitFor([&] { return m_told.load() == 1; }, kDeadline));
    EXPECT_FALSE(m_sheetLeftWhenTold.load()) << "told only once the sheet is gone";
    EXPECT_TRUE(m_enabledWhenTold.load());
    EXPECT_FALSE(m_listBarWhenTold.load()) << "the list pane re-read DescBar";
    ASSERT_TRUE(RunOnUiThread([&] {
        EXPECT_EQ(m_frame->GetOptionsSheet(), nullptr);
        EXPECT_FALSE(m_frame->m_pTree->GetDescBar()->IsShown()) << "the tree pane too";
    }));
    EXPECT_EQ(m_told.load(), 1);
}

TEST_F(OptionsFromTheMainWindow, AWindowClosedWithTheSheetOpenTakesItAlongAndIsToldNothing) {
    ASSERT_TRUE(RunOnUiThread([&] { m_frame->OnViewOptions(COptionsSheet::kPaths); }));
    ASSERT_NE(Sheet(), nullptr);
    ASSERT_TRUE(RunOnUiThread([&] { m_frame->Close(); }));
    ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
    m_frame = nullptr;
    EXPECT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                for (wxWindow* w : wxTopLevelWindows) {
                    if (dynamic_cast<COptionsSheet*>(w)) return false;
                }
                return true;
            });
        },
        kDeadline));
    EXPECT_EQ(m_told.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(OkAndCancel, OptionsFromTheMainWindow, ::testing::Values(wxID_OK, wxID_CANCEL),
                         [](const auto& info) { return std::string(info.param == wxID_OK ? "Ok" : "Cancel"); });

}  // namespace

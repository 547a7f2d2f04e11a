// The Connect dialog under Xvfb: the form's rules, saving, removing,
// shortcuts as desktop entries, and connecting.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commandline.h"
#include "conprofile.h"
#include "connectdlg.h"
#include "dialog_test_support.h"
#include "helpers.h"
#include "msgbox.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;

namespace {

// This program in the running test's folder, one "/" between.
std::string ThisFolderProgram() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kivo").string(); }

// SetUp writes this to the e-mail setting. The dialog puts it in the password field for an
// anonymous login, so the tests compare IDC_PASSWORD with it.
constexpr char kEmail[] = "me@example.org";
constexpr char kIntegerMessage[] = "Please enter a positive integer.";

// One message box as the handler in SetUp saw it. Tests compare the flags exactly, so a changed
// icon or button set fails them too.
struct Box {
    std::string text;
    UINT flags;
};

// Keeps HOME and XDG_CONFIG_HOME pointing into the sandbox for one test, so
// that the desktop folder is the sandbox's.
class HomeSandbox {
public:
    HomeSandbox() {
        // The old values have to be read before the setenv calls below overwrite them. nullopt
        // marks a variable that was not set, which is different from one set to an empty string.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"}) {
            const char* v = getenv(name);
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", m_box.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_box.file(".config").c_str(), 1);
        // The variable has to be gone so that the folder comes from user-dirs.dirs. The entry
        // there makes the lookup expand $HOME and cope with a space in the name. Only the file is
        // written here; the folder itself is not created.
        unsetenv("XDG_DESKTOP_DIR");
        m_box.writeFile(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n");
    }
    // The body runs before m_box is destroyed, so the environment stops pointing into the sandbox
    // while the sandbox still exists.
    ~HomeSandbox() {
        for (auto& [name, value] : m_saved) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }
    fs::path Desktop() const { return m_box.file("My Desk"); }

private:
    Sandbox m_box;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// Anonymous login is derived from the login name: exactly "anonymous" sets the flag, anything else
// clears it. A failed ASSERT returns from this helper only, so the calling test goes on with the
// failure recorded.
void StoreProfile(const char* name, const char* host, const char* login = "anonymous", const char* password = "",
                  UINT port = 21) {
    CConProfile p(name);
    p.m_strHost = host;
    p.m_strLogin = login;
    p.m_strPassword = password;
    p.m_bAnonLogin = std::string(login) == "anonymous";
    p.m_nPort = port;
    ASSERT_TRUE(p.Save());
}

bool Stored(const char* name) {
    CConProfile p(name);
    return p.Load();
}

// EXPECT is used because ASSERT cannot return from a function that has a value. After a failed
// load the caller still gets a profile object, and the test is already marked as failed.
CConProfile Loaded(const char* name) {
    CConProfile p(name);
    EXPECT_TRUE(p.Load()) << name;
    return p;
}

// Drives a real dialog from the test thread. Each access to a control is sent to the UI thread,
// and message boxes never appear: the handler records them and replies from a queue the test fills
// beforehand.
class ConnectDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSetting(settings::kEmail, kEmail);
        // The handler captures this fixture, which is why TearDown has to take it out again. It
        // may run on the UI thread while the test thread reads the lists, hence the lock.
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back({std::string(text), flags});
            // With no answer queued the reply is No, so a question the test did not plan for
            // changes nothing. A test that needs Yes calls Answer before the action that asks.
            // Notices with a single button use up a queued answer as well.
            if (m_answers.empty()) return IDNO;
            int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    void TearDown() override {
        // m_dlg is null when the test never opened a dialog or has already destroyed it. Tests
        // that destroy it themselves must reset the pointer, or it would be destroyed twice here.
        if (m_dlg) RunOnUiThread([&] { m_dlg->Destroy(); });
        SetEngineMessageBoxHandler({});
    }

    void Answer(int answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    // Drops the recorded boxes only. Answers still in the queue stay there for the next question.
    void ForgetBoxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.clear();
    }

    // The dialog is built and shown on the UI thread without a modal loop, and the test thread
    // then waits until the window is mapped. Questions asked while it opens are answered from the
    // queue, so Answer has to come before Open.
    void Open() {
        std::shared_ptr<std::atomic<bool>> mapped;
        ASSERT_TRUE(RunOnUiThread([&] {
            m_dlg = new CConnectDlg(nullptr);
            mapped = ShowWatchingMap(m_dlg);
        }));
        ASSERT_TRUE(WaitFor([&] { return mapped->load(); }, kDeadline));
    }

    // What the user does, as the controls report it.
    void Type(int id, const std::string& text) {
        // SetValue replaces the whole text and sends a text event, as typing would, so the
        // dialog's own change handling runs. ChangeValue would set the text silently.
        RunOnUiThread([&] { static_cast<wxTextCtrl*>(m_dlg->FindWindow(id))->SetValue(wxString::FromUTF8(text)); });
    }
    void Press(int id) {
        RunOnUiThread([&] { Click(m_dlg->FindWindow(id)); });
    }
    // wxCheckBox::SetValue sends no event, so the click's event is built and dispatched by hand
    // after the new state is set.
    void Toggle(int id) {
        RunOnUiThread([&] {
            auto* box = static_cast<wxCheckBox*>(m_dlg->FindWindow(id));
            box->SetValue(!box->GetValue());
            wxCommandEvent event(wxEVT_CHECKBOX, id);
            event.SetEventObject(box);
            event.SetInt(box->GetValue());
            box->GetEventHandler()->ProcessEvent(event);
        });
    }
    // Finds the entry by its exact text, including case. SetSelection sends no event, so the list
    // events are dispatched here, in the order a user causes them: first the selection, then, if
    // asked for, the double click.
    void Pick(const std::string& entry, bool doubleClick = false) {
        RunOnUiThread([&] {
            auto* list = static_cast<wxListBox*>(m_dlg->FindWindow(IDC_PROFILE_LIST));
            int index = list->FindString(wxString::FromUTF8(entry), true);
            // A failure here leaves the lambda only: no event is sent, and the test continues with
            // the failure recorded.
            ASSERT_NE(index, wxNOT_FOUND) << entry;
            list->SetSelection(index);
            for (wxEventType type : {wxEVT_LISTBOX, wxEVT_LISTBOX_DCLICK}) {
                if (type == wxEVT_LISTBOX_DCLICK && !doubleClick) break;
                wxCommandEvent event(type, IDC_PROFILE_LIST);
                event.SetEventObject(list);
                event.SetInt(index);
                list->GetEventHandler()->ProcessEvent(event);
            }
        });
    }

    std::string Text(int id) {
        return OnUi<std::string>(
            [&] { return static_cast<wxTextCtrl*>(m_dlg->FindWindow(id))->GetValue().utf8_string(); });
    }
    bool Checked(int id) {
        return OnUi<bool>([&] { return static_cast<wxCheckBox*>(m_dlg->FindWindow(id))->GetValue(); });
    }
    std::vector<std::string> Entries() {
        return OnUi<std::vector<std::string>>([&] {
            std::vector<std::string> out;
            auto* list = static_cast<wxListBox*>(m_dlg->FindWindow(IDC_PROFILE_LIST));
            for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
            return out;
        });
    }
    std::string Selected() {
        return OnUi<std::string>([&] {
            auto* list = static_cast<wxListBox*>(m_dlg->FindWindow(IDC_PROFILE_LIST));
            int sel = list->GetSelection();
            return sel == wxNOT_FOUND ? std::string("<none>") : list->GetString(sel).utf8_string();
        });
    }
    // The entry itself hides its text: asked of the toolkit, not the dialog.
    bool PasswordVisible() {
        using GetVisibility = int (*)(void*);
        // Looks the function up among the libraries already loaded into the process, so the test
        // needs no GTK header. The parameter is declared as a plain pointer for the same reason.
        auto get = reinterpret_cast<GetVisibility>(dlsym(RTLD_DEFAULT, "gtk_entry_get_visibility"));
        if (!get) return true;
        return OnUi<bool>([&] {
            bool clear = m_dlg->IsPasswordInClear();
            bool visible = get(m_dlg->FindWindow(IDC_PASSWORD)->GetHandle()) != 0;
            // The dialog's own idea of the password's visibility has to agree with what GTK really
            // shows; a caller that checks one state therefore checks both.
            EXPECT_EQ(clear, visible);
            return visible;
        });
    }

    // Both sandboxes exist before SetUp runs and outlast TearDown, so the dialog works on the
    // test's own registry and home from opening to Destroy. Each test gets a new fixture and so
    // starts with no profiles.
    RegistrySandbox m_registry;
    HomeSandbox m_home;
    // Not a smart pointer, because wxWidgets deletes a top-level window itself once Destroy has
    // been called on the UI thread.
    CConnectDlg* m_dlg = nullptr;
    // Guards m_boxes and m_answers, which the test thread and the message box handler share.
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
};

TEST_F(ConnectDlgTest, WithoutProfilesOffersTheSamples) {
    struct Case {
        int answer;
        size_t entries;
        std::string selected;
    };
    for (const Case& c : {Case{IDYES, 14, "CICA"}, Case{IDNO, 0, "<none>"}}) {
        SCOPED_TRACE(c.answer);
        // Each round needs its own registry: the samples created after Yes would otherwise keep
        // the question from being asked in the No round. The e-mail setting has to be written
        // again because SetUp stored it in the outer sandbox.
        RegistrySandbox fresh;
        WriteSetting(settings::kEmail, kEmail);
        ForgetBoxes();
        Answer(c.answer);
        Open();
        std::vector<Box> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "There are no connection profiles to choose from.\r\n\r\n"
                                 "Would you like some sample profiles to be created?");
        EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(Entries().size(), c.entries);
        EXPECT_EQ(Selected(), c.selected);
        if (c.answer == IDNO) {
            EXPECT_EQ(Text(IDC_PORT), "21");
            EXPECT_EQ(Text(IDC_ATTEMPTS), "0");
            EXPECT_EQ(Text(IDC_RETRY_DELAY), "0");
            EXPECT_FALSE(Checked(IDC_ANONYMOUS));
        } else {
            EXPECT_EQ(Text(IDC_PROFILE_NAME), "CICA");
            EXPECT_EQ(Text(IDC_PASSWORD), kEmail);
        }
        // Filling the fields from a profile also changes the controls, but that must not count as
        // an edit by the user.
        EXPECT_FALSE(m_dlg->m_bModified);
        RunOnUiThread([&] { m_dlg->Destroy(); });
        m_dlg = nullptr;
    }
}

TEST_F(ConnectDlgTest, LastProfileSelectsTheFirstEntryItBegins) {
    StoreProfile("beta two", "10.0.0.2");
    StoreProfile("Beta one", "10.0.0.1");
    StoreProfile("alpha", "10.0.0.3");
    struct Case {
        const char* last;
        const char* selected;
    };
    // "BETA" begins both beta entries regardless of case, and the first in list order wins: "Beta
    // one". "beta t" fits only "beta two". "zeta" fits nothing, so the first entry is taken, and
    // an empty setting gives the same result.
    for (const Case& c : {Case{"BETA", "Beta one"}, Case{"beta t", "beta two"}, Case{"zeta", "alpha"},
                          Case{"", "alpha"}}) {
        SCOPED_TRACE(c.last);
        WriteSetting(settings::kLastProfile, c.last);
        Open();
        // The list is sorted without regard to case and not in the order of saving. Plain byte
        // order would put "Beta one" before "alpha".
        EXPECT_EQ(Entries(), (std::vector<std::string>{"alpha", "Beta one", "beta two"}));
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(Text(IDC_PROFILE_NAME), c.selected);
        RunOnUiThread([&] { m_dlg->Destroy(); });
        m_dlg = nullptr;
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConnectDlgTest, SaveUnderANewNameKeepsTheOldProfile) {
    StoreProfile("alpha", "10.0.0.1", "bob", "pw1", 2121);
    Open();
    Type(IDC_PROFILE_NAME, "gamma");
    Type(IDC_HOST, "10.0.0.9");
    Press(IDC_SAVE);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_EQ(Selected(), "gamma");
    EXPECT_EQ(std::string(Loaded("alpha").m_strHost), "10.0.0.1");
    CConProfile gamma = Loaded("gamma");
    EXPECT_EQ(std::string(gamma.m_strHost), "10.0.0.9");
    // Port and password were not touched in the form, so the new profile takes them over from the
    // one shown before.
    EXPECT_EQ(gamma.m_nPort, 2121u);
    EXPECT_EQ(std::string(gamma.m_strPassword), "pw1");
    EXPECT_FALSE(m_dlg->m_bModified);
}

TEST_F(ConnectDlgTest, SwitchingEntriesSavesTheEditedProfileWithoutAsking) {
    StoreProfile("alpha", "10.0.0.1");
    StoreProfile("beta", "10.0.0.2");
    Open();
    Type(IDC_HOST, "10.0.0.7");
    Pick("beta");
    EXPECT_EQ(std::string(Loaded("alpha").m_strHost), "10.0.0.7");
    EXPECT_EQ(Text(IDC_HOST), "10.0.0.2");
    EXPECT_EQ(Selected(), "beta");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConnectDlgTest, ANewProfileWithoutANameIsDropped) {
    StoreProfile("alpha", "10.0.0.1", "bob", "pw1");
    Open();
    Press(IDC_ADD);
    EXPECT_EQ(Selected(), "<none>");
    EXPECT_EQ(Text(IDC_PROFILE_NAME), "");
    EXPECT_EQ(Text(IDC_LOGIN), "anonymous");
    EXPECT_EQ(Text(IDC_PASSWORD), kEmail);  // not the password of the profile shown before
    EXPECT_TRUE(Checked(IDC_ANONYMOUS));
    EXPECT_TRUE(PasswordVisible());
    EXPECT_EQ(Text(IDC_ATTEMPTS), "1");
    EXPECT_EQ(Text(IDC_RETRY_DELAY), "10");
    EXPECT_FALSE(m_dlg->m_bModified);

    Type(IDC_HOST, "10.0.0.5");
    Press(IDC_SAVE);
    Pick("alpha");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(Text(IDC_HOST), "10.0.0.1");
}

TEST_F(ConnectDlgTest, TheAnonymousBoxAndTheLoginFields) {
    StoreProfile("bob", "10.0.0.1", "bob", "s3cret");
    Open();
    EXPECT_EQ(Text(IDC_PASSWORD), "s3cret");
    EXPECT_FALSE(PasswordVisible());

    Toggle(IDC_ANONYMOUS);
    EXPECT_EQ(Text(IDC_LOGIN), "anonymous");
    EXPECT_EQ(Text(IDC_PASSWORD), kEmail);
    EXPECT_TRUE(PasswordVisible());
    EXPECT_TRUE(m_dlg->m_bModified);

    // Editing either field by hand ends the anonymous login. The login is tried here and the
    // password just below, where the field must also go back to hiding its text.
    Type(IDC_LOGIN, "carol");
    EXPECT_FALSE(Checked(IDC_ANONYMOUS));

    Toggle(IDC_ANONYMOUS);
    Type(IDC_PASSWORD, "other");
    EXPECT_FALSE(Checked(IDC_ANONYMOUS));
    EXPECT_FALSE(PasswordVisible());

    // The box is off at this point, so this turns it on and off again. Turning it off empties both
    // fields; the earlier "carol" and "other" do not come back.
    Toggle(IDC_ANONYMOUS);
    Toggle(IDC_ANONYMOUS);
    EXPECT_EQ(Text(IDC_LOGIN), "");
    EXPECT_EQ(Text(IDC_PASSWORD), "");
    EXPECT_FALSE(PasswordVisible());
    // The e-mail address shown for an anonymous login is not stored as a password.
    Toggle(IDC_ANONYMOUS);
    Press(IDC_SAVE);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles\\bob", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The raw value is queried because a loaded profile could not tell a missing value from an
    // empty one. The null pointers ask only whether the value exists.
    EXPECT_EQ(RegQueryValueEx(key, "Type", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(ConnectDlgTest, NumberFieldsAndThePortBounds) {
    StoreProfile("alpha", "10.0.0.1", "anonymous", "", 2121);
    Open();
    struct Case {
        int id;
        const char* text;
        bool accepted;
    };
    // 4294967317 is 2^32 + 21, so a parser that wraps at 32 bits would take it for port 21. 65535
    // is the highest port and 4294967295 the largest 32-bit delay. Zero is refused as a port but
    // accepted as a number of attempts, and blanks around a number are ignored. Refused cases must
    // come first, because they expect the stored port to be still 2121.
    const Case cases[] = {
        {IDC_PORT, "0", false},         {IDC_PORT, "65536", false},    {IDC_PORT, "4294967317", false},
        {IDC_PORT, "-21", false},       {IDC_PORT, "", false},         {IDC_PORT, "21x", false},
        {IDC_ATTEMPTS, "-1", false},    {IDC_RETRY_DELAY, "x", false}, {IDC_PORT, "65535", true},
        {IDC_PORT, " 1 ", true},        {IDC_ATTEMPTS, "0", true},     {IDC_RETRY_DELAY, "4294967295", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.id));
        Pick("alpha");
        // Comes after Pick so that only boxes raised by Save are counted.
        ForgetBoxes();
        Type(c.id, c.text);
        Press(IDC_SAVE);
        std::vector<Box> boxes = Boxes();
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_FALSE(m_dlg->m_bModified);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kIntegerMessage);
            EXPECT_TRUE(OnUi<bool>([&] { return HasFocusIn(m_dlg, m_dlg->FindWindow(c.id)); }));
            EXPECT_EQ(Loaded("alpha").m_nPort, 2121u) << "nothing saved";
            EXPECT_TRUE(m_dlg->m_bModified);
            // Connect refuses it too and stays open.
            ForgetBoxes();
            Press(wxID_OK);
            EXPECT_EQ(Boxes().size(), 1u);
            EXPECT_TRUE(OnUi<bool>([&] { return m_dlg->IsShown(); }));
            // Puts a valid value back and saves, so the next round starts from an unmodified form.
            // The port returns to 2121, which the later refused cases check for.
            Type(c.id, c.id == IDC_PORT ? "2121" : "1");
            Press(IDC_SAVE);
        }
    }
    EXPECT_EQ(Loaded("alpha").m_nRetryDelay, 4294967295u);
    // Neither saving nor a refused Connect records the last profile. Only a successful Connect
    // does, as the double-click test shows.
    EXPECT_EQ(std::string(ReadSetting(settings::kLastProfile)), "");
}

TEST_F(ConnectDlgTest, ShortcutsAreDesktopEntriesThatStartThisProgram) {
    StoreProfile("bob's site", "10.0.0.1", "bob", "s3cret");
    Open();
    Press(IDC_SHORTCUT);
    const fs::path entry = m_home.Desktop() / "bob's site.desktop";
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "A shortcut to 'bob's site' has been created on the desktop.");
    EXPECT_EQ(boxes[0].flags, MB_ICONINFORMATION);
    ASSERT_TRUE(fs::exists(entry));
    struct stat st {};
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::string text = ReadWholeFile(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=bob's site\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=" + std::string(DesktopExecValue(ThisFolderProgram().c_str(), "//bob's site")) + "\n"),
              std::string::npos);
    // The password stays in the profile only.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find(std::string(EncodePassword("s3cret"))), std::string::npos);

    // A second shortcut replaces the first without a question.
    WriteWholeFile(entry, "stale");
    ForgetBoxes();
    Type(IDC_DESCRIPTION, "changed");
    Press(IDC_SHORTCUT);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags, MB_ICONINFORMATION);
    EXPECT_EQ(ReadWholeFile(entry), text);
    EXPECT_EQ(std::string(Loaded("bob's site").m_strDescription), "changed");  // saved first
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.Desktop()), fs::directory_iterator()), 1);
}

TEST_F(ConnectDlgTest, ANameNoFileCanHoldSavesTheProfileButMakesNoShortcut) {
    StoreProfile("alpha", "10.0.0.1");
    Open();
    struct Case {
        const char* name;
        bool saved;  // the store refuses control characters in a name
    };
    // A slash is allowed in a profile name but not in a file name, so "a/b" is saved and only the
    // shortcut fails. The tab is refused by the store already, so neither is made. Both cases show
    // the same message.
    for (const Case& c : {Case{"a/b", true}, Case{"tab\there", false}}) {
        SCOPED_TRACE(c.name);
        ForgetBoxes();
        Pick("alpha");
        Type(IDC_PROFILE_NAME, c.name);
        Press(IDC_SHORTCUT);
        std::vector<Box> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Unable to create shortcut");
        EXPECT_EQ(boxes[0].flags, MB_ICONSTOP);
        EXPECT_EQ(Stored(c.name), c.saved);
    }
    // Passes if the folder was never created or is empty; is_empty is evaluated only when the
    // folder exists, since it throws on a missing path.
    EXPECT_FALSE(fs::exists(m_home.Desktop()) && !fs::is_empty(m_home.Desktop()));
}

TEST_F(ConnectDlgTest, RemoveAsksAboutTheSelectedEntryNotTheTypedName) {
    StoreProfile("alpha", "10.0.0.1");
    StoreProfile("beta", "10.0.0.2");
    Open();
    Type(IDC_PROFILE_NAME, "beta");

    Press(IDC_REMOVE);  // answered No
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Remove profile: alpha?");
    EXPECT_EQ(Boxes()[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(Stored("alpha"));

    Answer(IDYES);
    Press(IDC_REMOVE);
    EXPECT_FALSE(Stored("alpha"));
    EXPECT_TRUE(Stored("beta"));
    // The form still held alpha's data under the name "beta" when Remove was pressed. Saving it on
    // the way out would have overwritten beta's host with 10.0.0.1.
    EXPECT_EQ(std::string(Loaded("beta").m_strHost), "10.0.0.2");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(Selected(), "<none>");
    EXPECT_EQ(Text(IDC_PROFILE_NAME), "");
    EXPECT_FALSE(m_dlg->m_bModified);

    // Nothing selected: nothing asked.
    ForgetBoxes();
    Press(IDC_REMOVE);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConnectDlgTest, DoubleClickConnectsAfterSavingTheShownProfile) {
    StoreProfile("alpha", "10.0.0.1");
    StoreProfile("beta", "10.0.0.2");
    Open();
    Type(IDC_HOST, "10.0.0.8");
    // The selection event comes first and saves alpha with its edited host before beta is shown.
    // The double click then connects with beta.
    Pick("beta", true);
    EXPECT_EQ(std::string(Loaded("alpha").m_strHost), "10.0.0.8");
    EXPECT_EQ(OnUi<int>([&] { return m_dlg->GetReturnCode(); }), wxID_OK);
    // Hiding is waited for rather than checked at once. The dialog object lives on until TearDown,
    // so its result can still be read after it has closed.
    EXPECT_TRUE(WaitFor([&] { return !OnUi<bool>([&] { return m_dlg->IsShown(); }); }, kDeadline));
    EXPECT_EQ(std::string(m_dlg->m_strName), "beta");
    EXPECT_EQ(std::string(ReadSetting(settings::kLastProfile)), "beta");
}

// ---- Without the dialog ----

TEST(ProfileKeyTest, RemovingDeletesExactlyThatProfile) {
    RegistrySandbox registry;
    StoreProfile("a", "10.0.0.1");
    StoreProfile("b", "10.0.0.2");
    HKEY nested = nullptr;
    // Creates a key one level below the profiles directly, giving the refused name "c\\d"
    // something real to delete if it were taken as a path.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles\\c\\d", 0, nullptr, 0, KEY_WRITE,
                             nullptr, &nested, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(nested);
    // An empty name would address the Profiles key itself, and a backslash would lead to another
    // level. Each must be refused without deleting anything.
    for (const char* refused : {"", "c\\d", "a\\", "\\a"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(DeleteProfileKey(refused));
    }
    EXPECT_FALSE(DeleteProfileKey(nullptr));
    EXPECT_TRUE(Stored("a"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles\\c\\d", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Registry key names ignore case, so "A" removes the profile stored as "a".
    EXPECT_TRUE(DeleteProfileKey("A"));
    EXPECT_FALSE(Stored("a"));
    EXPECT_TRUE(Stored("b"));
}

// The argument vector an Exec value stands for, read as the desktop-entry
// format says: string escapes, then quoting, then field codes. Fails the
// test on anything a launcher would read otherwise.
std::vector<std::string> ParseExec(const std::string& value) {
    // The passes must stay separate because their escapes nest. One literal backslash is written
    // as four in the value: this pass makes two of them, and the quoting pass below makes one.
    // Likewise \\$ becomes \$ here and $ there.
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            line += value[i];
            continue;
        }
        char c = value[++i];
        line += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        EXPECT_TRUE(std::string("sntr\\").find(c) != std::string::npos) << "stray escape";
    }
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        // A quoted argument ends at its closing quote. Text stuck to that quote would start
        // another argument, which the callers notice by their count of two.
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    ++i;
                    EXPECT_TRUE(i < line.size() && std::string("\"`$\\").find(line[i]) != std::string::npos);
                } else {
                    EXPECT_TRUE(std::string("`$").find(line[i]) == std::string::npos) << "unescaped in quotes";
                }
                // A backslash at the very end has already moved i past the last character, so the
                // bound is checked again before reading.
                if (i < line.size()) arg += line[i];
            }
            EXPECT_LT(i, line.size()) << "unterminated quote";
            ++i;
        } else {
            for (; i < line.size() && line[i] != ' '; ++i) {
                EXPECT_TRUE(std::string("\t\n\"'\\><~|&;$*?#()`").find(line[i]) == std::string::npos)
                    << "reserved character outside quotes";
                arg += line[i];
            }
        }
        std::string expanded;
        for (size_t k = 0; k < arg.size(); ++k) {
            // A doubled percent sign gives one: the first is skipped and the second appended, so
            // 100%% becomes 100%. A single one would be a field code that the launcher replaces,
            // so it fails the test.
            if (arg[k] == '%') {
                EXPECT_TRUE(k + 1 < arg.size() && arg[k + 1] == '%') << "field code in " << arg;
                ++k;
            }
            expanded += arg[k];
        }
        args.push_back(expanded);
    }
    return args;
}

TEST(ShortcutExecTest, EveryProfileNameRoundTripsAsOneArgument) {
    // The program path contains a space and quotes, so it needs quoting as much as the profile
    // name does.
    const std::string program = "/opt/k ivo \"1\"/kivo";
    for (const char* name : {"plain", "my site", "quo\"te", "100%", "%u %f", "$HOME", "back\\slash", "`id`",
                             "it's", "a!b", " lead", "semi;colon & | <x>", "\\\\\"", "%%", "\\s"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> args =
            ParseExec(std::string(DesktopExecValue(program.c_str(), MakeShortcutArgument(name, ""))));
        // Two arguments, the program and the profile, prove that no blank or quote in either one
        // has split it.
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], program);
        ParsedCommandLine parsed = ParseCommandLine(args[1].c_str());
        EXPECT_EQ(parsed.kind, CommandLineKind::Shortcut);
        EXPECT_EQ(std::string(parsed.profileName), name);
        EXPECT_EQ(std::string(parsed.profilePath), "");
    }
}

TEST(ShortcutExecTest, TheWrittenEntryReadsBack) {
    RegistrySandbox registry;
    HomeSandbox home;
    const std::string name = "x\"$`\\%y z";
    ASSERT_TRUE(CreateProfileShortcut(name.c_str()));
    std::string text = ReadWholeFile(home.Desktop() / (name + ".desktop"));
    size_t at = text.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    std::string exec = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
    std::vector<std::string> args = ParseExec(exec);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], ThisFolderProgram());
    EXPECT_EQ(std::string(ParseCommandLine(args[1].c_str()).profileName), name);
    EXPECT_EQ(std::string(ShortcutFolder()), home.Desktop().string());
}

}  // namespace

// Tools/Import under Xvfb: the file dialog's filters, the choice of reader
// by the file's name, the messages, the question before a stored profile is
// replaced, and an imported profile connecting to pyftpdlib.
#include <fnmatch.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <wx/menu.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "frame_test_support.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "importcommands.h"
#include "mainframe.h"
#include "msgbox.h"
#include "reghelpers.h"
#include "siteimport.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// ---- Fixture files ----

std::string W(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Text(const std::string& s) { return static_cast<char>(s.size()) + s; }
std::string Scrambled(const std::string& clear) {
    std::string out;
    for (char c : clear) out += static_cast<char>((static_cast<unsigned char>(c) + 0x48) % 256);
    return out;
}
std::string NewClass(const std::string& name, std::uint16_t schema = 1) {
    return W(0xFFFF) + W(schema) + W(static_cast<std::uint16_t>(name.size())) + name;
}
std::string HostFields(const std::string& name, const std::string& user, const std::string& password,
                       std::uint16_t port = 21, const std::string& remote = "") {
    std::string b = Text(name) + Text("127.0.0.1") + Text(user) + Text(Scrambled(password)) + Text(remote) +
                    Text("") + Text("");
    for (int i = 0; i < 13; ++i) b += W(i == 4 ? port : 0);
    return b;
}
// An empty folder tree, then the hosts (the first with the class).
std::string TreeDat(const std::vector<std::string>& hosts, std::uint16_t schema = 1) {
    std::string b = W(0) + W(static_cast<std::uint16_t>(hosts.size()));
    for (size_t i = 0; i < hosts.size(); ++i) b += (i == 0 ? NewClass("CHostRec", schema) : W(0x8001)) + hosts[i];
    return b;
}
const std::string kThreeHosts = TreeDat({HostFields("Anon", "anonymous", ""), HostFields("Nobody", "", ""),
                                         HostFields("Bob's", "bob", "pw")});
const std::string kTwoSites = "[_config_]\r\n[WS_FTP]\r\n[one]\r\nHOST=a.org\r\n[two]\r\nHOST=b.org\r\n";

struct Box {
    std::string text;
    UINT flags;
};

int StoredProfileCount() {
    UniqueRegKey key{OpenRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles")};
    if (!key) return 0;
    int count = 0;
    char name[512];
    for (DWORD cch = sizeof name; RegEnumKeyEx(key.get(), static_cast<DWORD>(count), name, &cch, nullptr, nullptr,
                                               nullptr, nullptr) == ERROR_SUCCESS;
         cch = sizeof name)
        ++count;
    return count;
}

// ---- Without a window ----

TEST(ImportFileDialog, TheFiltersMatchTheNamesInAnyCaseAndNothingElse) {
    const std::string filter = std::string(ImportFileFilter());
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t bar = filter.find('|', at);
        parts.push_back(filter.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "WS_FTP (ws_ftp.ini)");
    EXPECT_EQ(parts[2], "CuteFTP (tree.dat)");
    struct Case {
        const char* name;
        bool wsFtp, cuteFtp;
    };
    const Case cases[] = {
        {"ws_ftp.ini", true, false}, {"WS_FTP.INI", true, false}, {"Ws_Ftp.Ini", true, false},
        {"tree.dat", false, true},   {"Tree.Dat", false, true},   {"TREE.DAT", false, true},
        {"ws_ftp.ini.bak", false, false}, {"wsXftp.ini", false, false}, {"treeXdat", false, false},
        {"old tree.dat", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fnmatch(parts[1].c_str(), c.name, 0) == 0, c.wsFtp) << c.name;
        EXPECT_EQ(fnmatch(parts[3].c_str(), c.name, 0) == 0, c.cuteFtp) << c.name;
    }
}

TEST(ImportFileDialog, EachArchiveFaultHasItsMessageNamingTheFile) {
    using C = CArchiveException;
    struct Case {
        C::Cause cause;
        const char* text;
    };
    const Case cases[] = {
        {C::badClass, "/d/tree.dat contained an unexpected object."},
        {C::badSchema, "/d/tree.dat contains an incorrect schema."},
        {C::endOfFile, "An attempt was made to access /d/tree.dat past its end."},
        {C::badIndex, "/d/tree.dat has a bad format."},
        {C::genericException, "An unknown error occurred while accessing /d/tree.dat."},
        {C::readOnly, "An unknown error occurred while accessing /d/tree.dat."},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(TreeDatFaultText(c.cause, "/d/tree.dat")), c.text);
}

// ---- The command on the main window ----

class ImportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back({std::string(text), flags});
            if (m_answers.empty()) return IDNO;
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640), [this](CMainFrame& frame) {
            frame.m_chooseImportFile = [this](CString& path) {
                if (m_chosen.empty()) return false;
                path = m_chosen.c_str();
                return true;
            };
        }));
    }
    void TearDown() override {
        if (m_frame) {
            RunOnUiThread([&] {
                m_frame->GetDocument()->Disconnect();
                m_frame->Close();
            });
            EXPECT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        }
        SetEngineMessageBoxHandler({});
    }
    // Chooses the file and sends Tools/Import as the menu does.
    std::vector<Box> Import(const fs::path& file) {
        m_chosen = file.string();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.clear();
        }
        EXPECT_TRUE(RunOnUiThread([&] {
            wxCommandEvent event(wxEVT_MENU, WxCommandId(ID_TOOLS_IMPORT));
            m_frame->GetEventHandler()->ProcessEvent(event);
        }));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    void Answer(int answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }

    RegistrySandbox m_registry;
    Sandbox m_box;
    CMainFrame* m_frame = nullptr;
    UiWindowHandle m_handle;
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
    std::string m_chosen;  // empty: the dialog is cancelled
};

TEST_F(ImportCommand, IsEnabledAndTheFileNameInAnyCaseChoosesTheReader) {
    EXPECT_TRUE(OnUi<bool>([&] {
        wxMenuBar* bar = m_frame->GetMenuBar();
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
        return bar->IsEnabled(WxCommandId(ID_TOOLS_IMPORT));
    }));
    struct Case {
        const char* folder;
        const char* name;
        std::string bytes;
        const char* message;
        UINT flags;
    };
    const Case cases[] = {
        {"a", "Tree.Dat", TreeDat({HostFields("T", "", "")}), "1 profile imported", MB_ICONINFORMATION},
        {"b", "WS_FTP.INI", kTwoSites, "2 profiles imported", MB_ICONINFORMATION},
        {"c", "ws_ftp.ini", kThreeHosts, "0 profiles imported", MB_ICONINFORMATION},  // read as what its name says
        {"empty", "ws_ftp.ini", "", "0 profiles imported", MB_ICONINFORMATION},
        {"d", "sites.ini", kTwoSites, "Unknown file type: SITES.INI", MB_ICONSTOP},
        {"e", "tree.dat.bak", kThreeHosts, "Unknown file type: TREE.DAT.BAK", MB_ICONSTOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Box> boxes = Import(m_box.writeFile(std::string(c.folder) + "/" + c.name, c.bytes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].flags, c.flags);
    }
    EXPECT_EQ(StoredProfileCount(), 3);
    m_chosen.clear();
    EXPECT_TRUE(Import("").empty()) << "a cancelled dialog does nothing";
}

TEST_F(ImportCommand, AFileThatCannotBeOpened) {
    const fs::path missingIni = m_box.file("gone/ws_ftp.ini");
    const std::vector<Box> ini = Import(missingIni);
    ASSERT_EQ(ini.size(), 1u);
    EXPECT_EQ(ini[0].text, "Unable to open input file: " + missingIni.string());
    EXPECT_EQ(ini[0].flags, static_cast<UINT>(MB_ICONSTOP));
    EXPECT_TRUE(Import(m_box.file("gone/tree.dat")).empty()) << "a tree.dat that cannot be opened ends silently";
    // Neither a folder nor a FIFO is read (nor waited on).
    EXPECT_TRUE(Import(m_box.makeFolder("folder/tree.dat")).empty());
    const fs::path fifoDat = m_box.makeFolder("fifo") / "tree.dat", fifoIni = m_box.file("fifo/ws_ftp.ini");
    ASSERT_EQ(mkfifo(fifoDat.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoIni.c_str(), 0600), 0);
    EXPECT_TRUE(Import(fifoDat).empty());
    const std::vector<Box> fifo = Import(fifoIni);
    ASSERT_EQ(fifo.size(), 1u);
    EXPECT_EQ(fifo[0].text, "Unable to open input file: " + fifoIni.string());
    EXPECT_FALSE(OnUi<bool>([&] { return m_frame->ImportWsFtpIni(missingIni.c_str()) != FALSE; }));
    EXPECT_FALSE(OnUi<bool>([&] { return m_frame->ImportTreeDat(m_box.file("gone/tree.dat").c_str()) != FALSE; }));
    EXPECT_EQ(StoredProfileCount(), 0);
}

TEST_F(ImportCommand, ABrokenTreeDatIsNamedAndSavesNothing) {
    struct Case {
        const char* folder;
        std::string bytes;
        const char* message;  // after the path
    };
    const std::string good = TreeDat({HostFields("first", "", ""), HostFields("second", "", "")});
    const Case cases[] = {
        {"schema", TreeDat({HostFields("x", "", "")}, 2), " contains an incorrect schema."},
        {"class", W(0) + W(1) + NewClass("CHostRecord") + HostFields("x", "", ""), " contained an unexpected object."},
        {"index", good.substr(0, good.size() - HostFields("second", "", "").size() - 2) + W(0x8009) +
                      HostFields("second", "", ""),
         " has a bad format."},
        {"cut", good.substr(0, good.size() - 1), " past its end."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path file = m_box.writeFile(std::string(c.folder) + "/tree.dat", c.bytes);
        const std::vector<Box> boxes = Import(file);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(file.string() + c.message), std::string::npos) << boxes[0].text;
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONSTOP));
        EXPECT_EQ(StoredProfileCount(), 0) << "the sites read before the fault are not saved";
    }
    const fs::path big = m_box.writeFile("big/tree.dat", good);
    fs::resize_file(big, kMaxTreeDatBytes + 1);
    const std::vector<Box> boxes = Import(big);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "An unknown error occurred while accessing " + big.string() + ".");
    EXPECT_EQ(StoredProfileCount(), 0);
}

TEST_F(ImportCommand, AStoredProfileIsReplacedOnlyOnYes) {
    CConProfile stored("Bob's");
    stored.m_strHost = "stored.example.org";
    stored.m_strLogin = "keeper";
    stored.m_strPassword = "kept";
    stored.m_bAnonLogin = 0;
    stored.m_strDownloadPath = "/home/u/kept";
    ASSERT_TRUE(stored.Save());
    const fs::path file = m_box.writeFile("tree.dat", kThreeHosts);

    std::vector<Box> boxes = Import(file);  // answered No
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Stored profiles with the names of sites in this file: 1\r\n\r\n"
                             "Replace them with the imported sites?  No keeps them and leaves those sites out.");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[1].text, "Profiles imported: 2\r\nSites left out, a profile of the same name being kept: 1");
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONINFORMATION));
    CConProfile kept("Bob's");
    ASSERT_TRUE(kept.Load());
    EXPECT_EQ(std::string(kept.m_strHost), "stored.example.org");
    EXPECT_EQ(std::string(kept.m_strLogin), "keeper");
    EXPECT_EQ(std::string(kept.m_strPassword), "kept");
    EXPECT_EQ(std::string(kept.m_strDownloadPath), "/home/u/kept");

    Answer(IDYES);
    boxes = Import(file);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find('\r')),
              "Stored profiles with the names of sites in this file: 3");
    EXPECT_EQ(boxes[1].text, "3 profiles imported");
    CConProfile replaced("Bob's");
    ASSERT_TRUE(replaced.Load());
    EXPECT_EQ(std::string(replaced.m_strHost), "127.0.0.1");
    EXPECT_EQ(std::string(replaced.m_strLogin), "bob");
    EXPECT_EQ(std::string(replaced.m_strPassword), "pw");
}

TEST_F(ImportCommand, AnImportedProfileConnectsToPyftpdlib) {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "carol";
    options.password = "s3cr\xC3\xA9t";
    options.recordEvents = true;
    PyFtpd server(m_box, options);
    fs::create_directories(server.root() / "sub");
    WriteWholeFile(server.root() / "sub" / "file.txt", "x\n");
    const fs::path file = m_box.writeFile(
        "cute/TREE.DAT", TreeDat({HostFields("Carol's site", "carol", "s3cr\xE9t", server.port(), "/sub")}));
    const std::vector<Box> boxes = Import(file);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "1 profile imported");

    EXPECT_TRUE(RunOnUiThread([&] { m_frame->ConnectToProfile("Carol's site"); }));
    auto listedSub = [&] {
        for (const PyFtpdEvent& e : server.events())
            if (e.event == "command" && (e.name == "LIST" || e.name == "MLSD" || e.name == "NLST")) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(listedSub, kDeadline)) << "the imported profile logged in and listed";
    bool loggedIn = false;
    std::string cwd;
    for (const PyFtpdEvent& e : server.events()) {
        loggedIn = loggedIn || (e.event == "login" && e.user == "carol");
        if (e.event == "command" && e.name == "CWD") cwd = e.arg;
    }
    EXPECT_TRUE(loggedIn) << "with the user name and the unscrambled password";
    EXPECT_EQ(cwd, "/sub") << "in the imported remote folder";
    EXPECT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->IsConnected() != FALSE; }));
}

}  // namespace

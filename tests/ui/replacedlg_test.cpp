// Download and Download To over local files that are there already: the
// resume and replace questions, Cancel abandoning the whole command with
// every local file as it was, and the Confirm File Replace dialog itself.
#include <gtest/gtest.h>
#include <wx/button.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "dialog_test_support.h"
#include "ftp_servers.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "listctrl.h"
#include "logview.h"
#include "mainframe.h"
#include "msgbox.h"
#include "registry_sandbox.h"
#include "replacedlg.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "transprogress.h"
#include "frame_test_support.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;

namespace {

// Distinct bytes of a size, so that a resumed file differs from a whole one.
std::string Bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    // The pattern repeats after 61 bytes: seed 'a' gives "abc" and so on, and byte 61 is 'a'
    // again. Two seeds differ at each offset, so a file pieced together from two sources matches
    // neither. High seeds pass 127 ('x' is 120, plus 60 is 180), hence the cast.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 61);
    return bytes;
}

// A file's bytes; "(none)" while it is not there.
std::string Content(const fs::path& path) {
    // With an error_code a path that is not there gives false and does not throw, which matters as
    // this is polled while files come and go.
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? ReadWholeFile(path) : std::string("(none)");
}

// Without recorded events Retrieved and Rested would have nothing to look at.
PyFtpdOptions Recorded() {
    PyFtpdOptions options;
    options.recordEvents = true;
    return options;
}

// Runs the main window against a local FTP server and replaces both questions with scripted
// answers. Start hooks the handlers and connects, Download issues the command, and each handler
// records what it was asked and takes the next answer from its queue. Retrieved then shows what
// the server really sent. Answers must be queued before Download, since the questions come while
// the command runs.
class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSetting(settings::kListStyle, STYLE_DETAILS);
        SetProgressViewFactory([](HANDLE) { return std::make_unique<SilentProgressView>(); });
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            // The list is read from the test thread too, so it is changed only under the lock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_questions.push_back(text.str());
            m_questionFlags = flags;
            return Next(m_resumeAnswers);
        });
    }
    void TearDown() override {
        // The window goes first, because it could still ask something. The handlers hold this, so
        // they are taken out before the fixture is destroyed.
        if (m_frame) {
            RunOnUiThread([&] { m_frame->Close(); });
            WaitDestroyed(m_handle, m_frame, 30s);
        }
        SetEngineMessageBoxHandler(nullptr);
        SetProgressViewFactory(nullptr);
    }
    // Serves the files (name, bytes) and a sentinel file, and shows the root.
    void Start(const std::vector<std::pair<std::string, std::string>>& files) {
        // The files must be there before the connection is made, as the listing is read only then.
        for (const auto& [name, bytes] : files) WriteWholeFile(m_server.root() / name, bytes);
        WriteWholeFile(m_server.root() / "zz-last.txt", "last");
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640), [this](CMainFrame& frame) {
            m_list = frame.m_pList;
            // Stands in for showing the dialog: it keeps the three texts, joined with |, and
            // returns a queued answer, so no modal window opens.
            m_list->m_askReplace = [this](CReplaceDlg& dialog) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_replaces.push_back(dialog.m_strMessage.str() + "|" + dialog.m_strExistingInfo.str() + "|" +
                                     dialog.m_strNewInfo.str());
                // Called with m_lock held, and std::mutex is not recursive: a hook that calls
                // Replaces or Questions would hang.
                if (m_duringQuestion) m_duringQuestion();
                return Next(m_replaceAnswers);
            };
        }));
        CConProfile profile = transfer_helpers::LoopbackProfile("site", m_server.port());
        profile.m_strInitialPath = "/";
        profile.m_strDownloadPath = m_local.path().c_str();
        ASSERT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->Connect(&profile) != FALSE; }));
        // The sentinel adds one row and a folder named pub another, so three files make 4 rows,
        // and an empty list with pub makes 2. Something else put into the server's root would make
        // the count wrong and the wait time out.
        const long rows = static_cast<long>(files.size() + 1 + fs::is_directory(m_server.root() / "pub"));
        ASSERT_TRUE(WaitFor([&] { return OnUi<long>([&] { return m_list->RowCount(); }) == rows; }, kDeadline));
    }
    // A question beyond those scripted gets Cancel, which abandons the command. An unexpected
    // question therefore shows up as missing downloads and cannot hang the test.
    static int Next(std::deque<int>& answers) {
        if (answers.empty()) return IDCANCEL;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Select(const std::vector<std::string>& names) {
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            // Row -1 means all rows: the previous selection has to go, or the command would take
            // those files as well.
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            for (long row = 0; row < m_list->RowCount(); ++row)
                if (std::find(names.begin(), names.end(), m_list->RowText(row, COL_NAME).utf8_string()) !=
                    names.end())
                    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        });
    }
    // Returns when the command has run on the UI thread, so the questions it asked are already
    // recorded. The files themselves may still be on their way.
    void Download(const std::vector<std::string>& names) {
        Select(names);
        RunOnUiThread([&] { m_list->DownloadSelection(FALSE); });
    }
    fs::path Local(const std::string& name) const { return m_local.path() / name; }
    // Downloads the sentinel and waits for it: the downloads asked for before
    // it have run by then. Returns the files the server sent.
    std::vector<std::string> Retrieved() {
        // With an old copy in place the command would ask about it, and the wait below would be
        // satisfied before anything had run.
        fs::remove(Local("zz-last.txt"));
        Download({"zz-last.txt"});
        EXPECT_TRUE(WaitFor([&] { return Content(Local("zz-last.txt")) == "last"; }, kDeadline));
        std::vector<std::string> names;
        // The events go back to the server's start, so the list covers all earlier commands of the
        // test, not just the last. RETR carries the full path, as in "/one.bin".
        for (const auto& e : m_server.events())
            if (e.event == "command" && e.name == "RETR" && e.arg != "/zz-last.txt") names.push_back(e.arg);
        return names;
    }
    // REST is the FTP command that sets the offset to restart from, so without one no download was
    // resumed.
    bool Rested() const {
        const auto events = m_server.events();
        return std::any_of(events.begin(), events.end(),
                           [](const PyFtpdEvent& e) { return e.event == "command" && e.name == "REST"; });
    }
    // Hands out a copy made under the lock, so the caller can compare it at leisure while handlers
    // add more.
    std::vector<std::string> Replaces() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_replaces;
    }
    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_questions;
    }
    static std::string ResumeText(const std::string& name) {
        return "Do you want to attempt to resume the transfer of " + name +
               "?\r\n\r\n(If you choose no the existing file will be overwritten)";
    }
    // Sorted, because a directory is read in no fixed order. It lists whatever is there, so a
    // leftover partial file would make the comparison fail.
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_local.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    RegistrySandbox m_registry;
    PyFtpd m_server{Recorded()};
    Sandbox m_local;
    CMainFrame* m_frame = nullptr;
    CFTPList* m_list = nullptr;
    UiWindowHandle m_handle;
    std::mutex m_lock;
    std::deque<int> m_replaceAnswers;
    std::function<void()> m_duringQuestion;  // runs inside the replace question
    std::deque<int> m_resumeAnswers;
    std::vector<std::string> m_replaces;
    std::vector<std::string> m_questions;
    // Holds the flags of the latest question only, unlike the texts, which pile up.
    UINT m_questionFlags = 0;
};

TEST_F(ReplaceTest, CancelInTheSecondSaveAsDownloadsNothing) {
    Start({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    int asked = 0;
    RunOnUiThread([&] {
        // The first call proposes chosen0 and returns true, since 1 < 2. The second raises asked
        // to 2 and returns false, which is the Cancel.
        m_list->m_askTarget = [&](CFTPItem*, wxString& path) {
            path = wxString::FromUTF8((m_local.path() / ("chosen" + std::to_string(asked))).string());
            return ++asked < 2;
        };
    });
    Select({"a.txt", "b.txt", "c.txt"});
    RunOnUiThread([&] { m_list->DownloadSelection(TRUE); });
    // Two and not three: after the Cancel the third file is not asked about.
    EXPECT_EQ(asked, 2);
    // The hook refers to the local asked, so it is removed before the test ends.
    RunOnUiThread([&] { m_list->m_askTarget = nullptr; });
    // The first file had its target already, yet it is not fetched either: targets are collected
    // for the whole selection before anything is queued.
    EXPECT_TRUE(Retrieved().empty());
    EXPECT_EQ(LocalNames(), std::vector<std::string>{"zz-last.txt"});
}

TEST_F(ReplaceTest, ALocalFileAsLongOrLongerAsksToReplaceItAShorterOneToResume) {
    Start({{"big.bin", Bytes(1024, 'a')}, {"small.bin", Bytes(1536, 'b')}, {"same.bin", Bytes(1024, 'c')}});
    // local is the size of the file already on disk. 1536 bytes against 1024 on the server asks to
    // replace, 1024 against 1536 to resume, and equal sizes count as replace.
    struct Case {
        const char* name;
        size_t local;
        bool replace;  // else the resume question
        const char* existingSize;
        const char* newSize;
    } cases[] = {
        {"big.bin", 1536, true, "1.50KB", "1.00KB"},
        {"small.bin", 1024, false, "", ""},
        {"same.bin", 1024, true, "1.00KB", "1.00KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = Bytes(c.local, 'x');
        WriteWholeFile(Local(c.name), old);
        // The records grow over the whole loop, so each case looks at the increase: one more in
        // its own list and none in the other.
        const size_t replacesBefore = Replaces().size(), questionsBefore = Questions().size();
        Download({c.name});  // answered Cancel
        const auto replaces = Replaces();
        const auto questions = Questions();
        ASSERT_EQ(replaces.size(), replacesBefore + (c.replace ? 1 : 0));
        ASSERT_EQ(questions.size(), questionsBefore + (c.replace ? 0 : 1));
        if (c.replace) {
            const std::string& texts = replaces.back();
            const std::string message = std::string("This folder already contains a file called '") + c.name + "'.";
            // rfind with position 0 matches only at the start, so this is a prefix test. It stops
            // before the date, whose form depends on the locale.
            EXPECT_EQ(texts.rfind(message + "|" + c.existingSize + "\r\nmodified on ", 0), 0u) << texts;
            EXPECT_NE(texts.find(std::string("|") + c.newSize + "\r\nmodified on "), std::string::npos) << texts;
        } else {
            EXPECT_EQ(questions.back(), ResumeText(c.name));
            EXPECT_EQ(m_questionFlags, MB_YESNOCANCEL | MB_ICONQUESTION);
        }
        // Compared as a bool, so that a failure does not print kilobytes of binary data.
        EXPECT_TRUE(Content(Local(c.name)) == old);
    }
    EXPECT_TRUE(Retrieved().empty());
}

TEST_F(ReplaceTest, YesToAllAnswersTheLaterReplacesButAShorterFileIsStillAsked) {
    // part.bin is past the quiet size: a transfer job fetches it.
    Start({{"one.bin", Bytes(100, 'a')},
           {"two.bin", Bytes(200, 'b')},
           {"three.bin", Bytes(300, 'c')},
           {"part.bin", Bytes(8000, 'd')}});
    // The first three are at least as long as on the server (500 to 100, 500 to 200, 300 to 300)
    // and ask to replace. part.bin has 2000 of 8000 bytes and asks to resume.
    for (const auto& [name, size] : {std::pair<const char*, size_t>{"one.bin", 500}, {"two.bin", 500},
                                     {"three.bin", 300}, {"part.bin", 2000}})
        WriteWholeFile(Local(name), Bytes(size, 'x'));
    // Only one answer is queued. If the second file asked again it would get Cancel, and nothing
    // would be downloaded.
    m_replaceAnswers = {CReplaceDlg::IDYESTOALL};
    m_resumeAnswers = {IDNO};
    Download({"one.bin", "two.bin", "three.bin", "part.bin"});
    EXPECT_EQ(Replaces().size(), 1u) << "asked for the first only";
    EXPECT_EQ(Questions(), std::vector<std::string>{ResumeText("part.bin")});
    auto retrieved = Retrieved();
    // A transfer job runs beside the other downloads, so the order in which the server sees the
    // files is not fixed.
    std::sort(retrieved.begin(), retrieved.end());
    EXPECT_EQ(retrieved, (std::vector<std::string>{"/one.bin", "/part.bin", "/three.bin", "/two.bin"}));
    // Each file is waited for on its own, because the job may finish after the sentinel.
    for (const char* name : {"one.bin", "two.bin", "three.bin", "part.bin"})
        EXPECT_TRUE(WaitFor([&] { return Content(Local(name)) == Content(m_server.root() / name); },
                            kDeadline))
            << name;
    EXPECT_FALSE(Rested()) << "No to resuming fetches the whole file";
    EXPECT_EQ(LocalNames(),
              (std::vector<std::string>{"one.bin", "part.bin", "three.bin", "two.bin", "zz-last.txt"}));
}

// A plain No holds for one file only: two questions are expected, and the Yes to the second must
// still lead to its download.
TEST_F(ReplaceTest, NoSkipsTheEntryAndTheNextIsAskedAboutStill) {
    Start({{"keep.bin", Bytes(100, 'a')}, {"take.bin", Bytes(100, 'b')}});
    const std::string old = Bytes(400, 'x');
    WriteWholeFile(Local("keep.bin"), old);
    WriteWholeFile(Local("take.bin"), old);
    m_replaceAnswers = {IDNO, IDYES};
    Download({"keep.bin", "take.bin"});
    EXPECT_EQ(Replaces().size(), 2u);
    EXPECT_EQ(Retrieved(), std::vector<std::string>{"/take.bin"});
    EXPECT_TRUE(Content(Local("keep.bin")) == old);
    // The new file is shorter than the old one, so an exact match also shows that no old bytes
    // were left at its end.
    EXPECT_TRUE(WaitFor([&] { return Content(Local("take.bin")) == Bytes(100, 'b'); }, kDeadline));
}

TEST_F(ReplaceTest, RowsRefilledWhileAskingStillDownloadTheAnsweredEntries) {
    Start({{"one.bin", Bytes(100, 'a')}, {"two.bin", Bytes(100, 'b')}});
    for (const char* name : {"one.bin", "two.bin"}) WriteWholeFile(Local(name), Bytes(300, 'x'));
    // The folder is listed again while the question is open: the rows, and
    // the entries they showed, are replaced under the command.
    m_duringQuestion = [this] {
        // Runs on the UI thread in the middle of DownloadSelection. The command must not depend on
        // the rows or their entries after a question, since the refresh may already have replaced
        // them.
        CCorvaneDoc* doc = m_frame->GetDocument();
        doc->RefreshFolder(doc->GetCurrentPath());
    };
    m_replaceAnswers = {IDYES, IDYES};
    Download({"one.bin", "two.bin"});
    m_duringQuestion = nullptr;
    // Both files are still asked about, so the refresh neither ended the loop nor made it start
    // again.
    EXPECT_EQ(Replaces().size(), 2u);
    EXPECT_TRUE(WaitFor([&] { return Content(Local("one.bin")) == Bytes(100, 'a'); }, kDeadline));
    EXPECT_TRUE(WaitFor([&] { return Content(Local("two.bin")) == Bytes(100, 'b'); }, kDeadline));
}

TEST_F(ReplaceTest, CancelAfterAYesLeavesEveryLocalFileAsItWas) {
    // The first two are shorter on the server than on disk and ask to replace. third.bin, with 100
    // of 6000 bytes, asks to resume, so that question comes after the others have been agreed to.
    Start({{"first.bin", Bytes(100, 'a')}, {"second.bin", Bytes(100, 'b')}, {"third.bin", Bytes(6000, 'c')}});
    const std::vector<std::pair<std::string, std::string>> locals = {
        {"first.bin", Bytes(300, 'p')}, {"second.bin", Bytes(300, 'q')}, {"third.bin", Bytes(100, 'r')}};
    for (const auto& [name, bytes] : locals) WriteWholeFile(Local(name), bytes);
    // Cancel in the replace dialog, and in the resume question after Yes
    // and after Yes to All.
    for (const auto& answers : {std::pair<std::deque<int>, std::deque<int>>{{IDYES, IDCANCEL}, {}},
                                {{IDYES, IDYES}, {IDCANCEL}},
                                {{CReplaceDlg::IDYESTOALL}, {IDCANCEL}}}) {
        // Both queues are set anew, so no answer is carried over. In the first round second.bin
        // gets the Cancel; in the other two third.bin does, after one Yes for each file or a
        // single Yes to All.
        m_replaceAnswers = answers.first;
        m_resumeAnswers = answers.second;
        Download({"first.bin", "second.bin", "third.bin"});
        // Each round needs the files as the one before left them, so a file changed early is
        // reported here, in the round that did it.
        for (const auto& [name, bytes] : locals) EXPECT_TRUE(Content(Local(name)) == bytes) << name;
    }
    EXPECT_TRUE(Retrieved().empty());
    // Checked once more after Retrieved: a download wrongly queued may not have run when the loop
    // looked, but it has by now.
    for (const auto& [name, bytes] : locals) EXPECT_TRUE(Content(Local(name)) == bytes) << name;
    EXPECT_EQ(LocalNames(), (std::vector<std::string>{"first.bin", "second.bin", "third.bin", "zz-last.txt"}));
}

TEST_F(ReplaceTest, AFolderAsksNothingAndDownloadKeepsTheFolderForDownloadTo) {
    // Made before Start, which counts pub among the rows it waits for.
    fs::create_directories(m_server.root() / "pub");
    WriteWholeFile(m_server.root() / "pub" / "inner.txt", "inner");
    Start({});
    // The folder exists on both sides, so an entry of the same name is there and still no question
    // may come.
    fs::create_directories(Local("pub"));
    Download({"pub"});
    EXPECT_TRUE(WaitFor([&] { return Content(Local("pub/inner.txt")) == "inner"; }, kDeadline));
    EXPECT_TRUE(Replaces().empty());
    EXPECT_TRUE(Questions().empty());
    // The stored folder ends in a slash, the local one does not.
    EXPECT_EQ(ReadSetting(settings::kDownloadToPath).str(), m_local.path().string() + "/");

    // Download To then proposes that folder.
    std::string proposed;
    RunOnUiThread([&] {
        m_list->m_askTarget = [&](CFTPItem*, wxString& path) {
            // path arrives holding the proposal. Returning false cancels the command, so nothing
            // is fetched and only the proposal is looked at.
            proposed = path.utf8_string();
            return false;
        };
    });
    Select({"zz-last.txt"});
    RunOnUiThread([&] { m_list->DownloadSelection(TRUE); });
    EXPECT_EQ(proposed, (m_local.path() / "zz-last.txt").string());
}

TEST_F(ReplaceTest, DownloadToAsksAFolderForAFolderWhichKeepsItsNameInsideIt) {
    fs::create_directories(m_server.root() / "pub");
    WriteWholeFile(m_server.root() / "pub" / "inner.txt", "inner");
    Start({});
    const fs::path into = Local("into");
    fs::create_directories(into);
    WriteSetting(settings::kDownloadToPath, (into.string() + "/").c_str());
    std::vector<std::string> asked;
    RunOnUiThread([&] {
        m_list->m_askTarget = [&](CFTPItem* entry, wxString& path) {
            asked.push_back(entry->GetName().str() + " " + path.utf8_string());
            path = wxString::FromUTF8(into.string());
            return true;
        };
    });
    // Into a new folder, then again over the folder that is there now.
    for (const char* old : {"", "old"}) {
        SCOPED_TRACE(old);
        if (*old) WriteWholeFile(into / "pub" / "inner.txt", old);
        asked.clear();
        Select({"pub"});
        RunOnUiThread([&] { m_list->DownloadSelection(TRUE); });
        EXPECT_EQ(asked, std::vector<std::string>{"pub " + into.string() + "/"});
        EXPECT_TRUE(WaitFor([&] { return Content(into / "pub" / "inner.txt") == "inner"; }, kDeadline));
        EXPECT_EQ(ReadSetting(settings::kDownloadToPath).str(), into.string() + "/");
    }
    EXPECT_FALSE(fs::exists(into / "inner.txt"));
    RunOnUiThread([&] { m_list->m_askTarget = nullptr; });
}

// A folder whose name leads up, listed before good names: it is refused
// before any question, and the later entries go where the user chose.
TEST(DownloadToHostileName, IsRefusedUnaskedAndTheChosenFolderStays) {
    RegistrySandbox registry;
    Sandbox box;
    SetProgressViewFactory([](HANDLE) { return std::make_unique<SilentProgressView>(); });
    // TYPE goes out only when the type changes.
    auto retrieve = [](FtpScript& s, const std::string& path, const std::string& bytes, bool setsType) -> FtpScript& {
        if (setsType) s.expect("TYPE I").send("200 Ok\r\n");
        return s.expect("PASV")
            .pasv()
            .expect("RETR " + path)
            .send("150 Here\r\n")
            .dataSend(bytes)
            .send("226 Done\r\n");
    };
    FtpScript script;
    script.connection()
        .send("220 Hi\r\n")
        .expect("USER anonymous")
        .send("331 Password\r\n")
        .expect("PASS guest@example.test")
        .send("230 In\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .expect("TYPE A")
        .send("200 Ok\r\n")
        .expect("PASV")
        .pasv()
        .expect("LIST")
        .send("150 Here\r\n")
        .dataSend("drwxr-xr-x   2 u g 4096 Jan 01  2020 up/../..\r\n"
                  "-rw-r--r--   1 u g 1 Jan 01  2020 b.txt\r\n"
                  "-rw-r--r--   1 u g 1 Jan 01  2020 c.txt\r\n")
        .send("226 Done\r\n");
    retrieve(script, "/b.txt", "b", true);
    retrieve(script, "/c.txt", "c", false);
    ScriptedFtpd server(script);

    const fs::path chosen = box.path() / "parent" / "chosen";
    fs::create_directories(chosen);
    WriteSetting(settings::kDownloadToPath, (chosen.string() + "/").c_str());
    CMainFrame* frame = nullptr;
    UiWindowHandle handle;
    ASSERT_TRUE(OpenMainFrame(frame, handle));
    CFTPList* list = frame->m_pList;
    std::vector<std::string> asked;
    const CConProfile profile = transfer_helpers::LoopbackProfile("site", server.port());
    RunOnUiThread([&] {
        // Each dialog answered with what it proposes, as Return would.
        list->m_askTarget = [&](CFTPItem* entry, wxString& path) {
            asked.push_back(entry->GetName().str() + " " + path.utf8_string());
            return true;
        };
        frame->GetDocument()->Connect(&profile);
    });
    EXPECT_TRUE(WaitFor([&] { return OnUi<long>([&] { return list->RowCount(); }) == 3; }, kDeadline));
    RunOnUiThread([&] {
        list->GetListCtrl()->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        list->DownloadSelection(TRUE);
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"b.txt " + (chosen / "b.txt").string(),
                                               "c.txt " + (chosen / "c.txt").string()}));
    EXPECT_TRUE(WaitFor([&] { return Content(chosen / "b.txt") == "b" && Content(chosen / "c.txt") == "c"; },
                        kDeadline));
    EXPECT_EQ(ReadSetting(settings::kDownloadToPath).str(), chosen.string() + "/");
    std::vector<std::string> above;
    for (const auto& e : fs::directory_iterator(chosen.parent_path())) above.push_back(e.path().filename().string());
    EXPECT_EQ(above, std::vector<std::string>{"chosen"});
    EXPECT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                return frame->m_pLog->GetValue().utf8_string().find("Name refused: \"up/../..\"") != std::string::npos;
            });
        },
        kDeadline));
    EXPECT_TRUE(server.mismatches().empty());
    RunOnUiThread([&] {
        frame->GetDocument()->Disconnect();
        frame->Close();
    });
    EXPECT_TRUE(WaitDestroyed(handle, frame, 30s));
    SetProgressViewFactory(nullptr);
}

// --- The dialog ---

TEST(ReplaceDlgTest, ShowsBothFilesAndAnswersWithTheButtonPressed) {
    // The ampersand must reach the user as it is: taken for a mnemonic it would vanish from the
    // message, and the comparison below would fail.
    CFileDesc existing, incoming;
    existing.m_strName = "report & notes.txt";
    existing.m_dwSize = 1536;
    existing.m_date = COleDateTime(2020, 3, 12, 14, 5, 0);
    incoming.m_strName = "report & notes.txt";
    incoming.m_dwSize = 1024;
    incoming.m_date = COleDateTime(2021, 7, 1, 9, 30, 0);
    EXPECT_EQ(CReplaceDlg::InfoText(existing).str(), "1.50KB\r\nmodified on " + existing.m_date.Format("%c").str());

    // The buttons have ids of their own, so ID_YES must come back as IDYES. Escape has no button
    // and must answer as Cancel does.
    struct Case {
        int button;  // 0: Escape
        int answer;
    } cases[] = {{CReplaceDlg::ID_YES, IDYES},
                 {CReplaceDlg::IDYESTOALL, CReplaceDlg::IDYESTOALL},
                 {CReplaceDlg::ID_NO, IDNO},
                 {wxID_CANCEL, IDCANCEL},
                 {0, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Each case gets a new dialog, made on the UI thread, so that the focus and the result
        // start afresh.
        auto dlg = MakeOnUi<CReplaceDlg>([&] { return new CReplaceDlg(&existing, &incoming, nullptr); });
        std::string title, message, existingInfo, newInfo;
        int focus = 0;
        // Called while the dialog is open. The texts and the focus are read first because the
        // click or key at the end closes it.
        const int rc = RunModal<CReplaceDlg>(*dlg, [&](CReplaceDlg& d) {
            title = d.GetTitle().utf8_string();
            message = static_cast<wxStaticText*>(d.FindWindow(CReplaceDlg::IDC_MESSAGE))->GetLabelText().utf8_string();
            existingInfo =
                static_cast<wxStaticText*>(d.FindWindow(CReplaceDlg::IDC_EXISTING_INFO))->GetLabelText().utf8_string();
            newInfo = static_cast<wxStaticText*>(d.FindWindow(CReplaceDlg::IDC_NEW_INFO))->GetLabelText().utf8_string();
            focus = FocusIdIn(&d);
            ExpectTextsFit(&d);
            // Button 0 has no window to find, so that case sends the key instead.
            if (c.button) Click(d.FindWindow(c.button));
            else PressKey(&d, WXK_ESCAPE);
        });
        EXPECT_EQ(rc, c.answer);
        EXPECT_EQ(title, "Confirm File Replace");
        EXPECT_EQ(message, "This folder already contains a file called 'report & notes.txt'.");
        // InfoText parts its lines with \r\n, but the label reads back with \n alone. The date is
        // left out of the comparison, as in the tests above.
        EXPECT_EQ(existingInfo.rfind("1.50KB\nmodified on ", 0), 0u) << existingInfo;
        EXPECT_EQ(newInfo.rfind("1.00KB\nmodified on ", 0), 0u) << newInfo;
        // The dialog opens with the focus on Yes, not on Yes to All or Cancel.
        EXPECT_EQ(focus, CReplaceDlg::ID_YES);
    }
}

}  // namespace

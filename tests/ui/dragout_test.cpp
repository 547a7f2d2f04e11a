// Drags out of the file list onto the desktop, for real: the X pointer is
// driven by XTest events (xdotool) from the list of the main window,
// connected to pyftpdlib, onto drop targets in processes of their own: one
// speaking the direct-save protocol as X11 file managers do, one our shell
// host's copy engine asking the registered copy hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/dnd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "dragout.h"
#include "frame_test_support.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "ftplist.h"
#include "iconview.h"
#include "listctrl.h"
#include "mainframe.h"
#include "uiquestion.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "replacedlg.h"
#include "settings.h"
#include "tempfolder.h"
#include "transfer_helpers.h"
#include "ui_test_support.h"
#include "window_manager.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xdotool's pointer commands, one invocation each.
bool Pointer(const std::vector<std::string>& command) {
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram(args);
}

bool MoveTo(wxPoint p) { return Pointer({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }

// A drop target program whose output lines the test reads.
class TargetProcess {
public:
    explicit TargetProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
        fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~TargetProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_fd >= 0) close(m_fd);
    }
    TargetProcess(const TargetProcess&) = delete;
    TargetProcess& operator=(const TargetProcess&) = delete;

    // The first line printed since the last look that starts with prefix
    // (without it), waiting up to the deadline; nullopt when none came.
    std::optional<std::string> WaitForLine(const std::string& prefix, std::chrono::milliseconds deadline = kDeadline) {
        std::optional<std::string> found;
        WaitFor(
            [&] {
                Read();
                for (size_t i = m_next; i < m_lines.size(); ++i) {
                    if (m_lines[i].rfind(prefix, 0) == 0) {
                        found = m_lines[i].substr(prefix.size());
                        m_next = i + 1;
                        return true;
                    }
                }
                return false;
            },
            deadline);
        return found;
    }
    std::vector<std::string> Lines() {
        Read();
        return m_lines;
    }
    // The middle of the window, once it is shown (placed at x, y).
    wxPoint Centre(int x, int y) {
        const auto ready = WaitForLine("ready ");
        if (!ready || !Place(".", x, y)) return wxPoint(-1, -1);
        return wxPoint(x + 150, y + 150);
    }
    // Moves the process's window whose title matches to x, y, waiting for it
    // to be shown first. The window manager may have put it anywhere.
    bool Place(const std::string& title, int x, int y) {
        return m_pid > 0 && RunProgram({"xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid",
                                        std::to_string(m_pid), "--name", title, "windowmove", "%@",
                                        std::to_string(x), std::to_string(y)});
    }
    pid_t pid() const { return m_pid; }

private:
    void Read() {
        char buf[4096];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) m_partial.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

std::string Tool(const char* name) { return std::string(CORVANE_TOOLS_DIR) + "/" + name; }

// Registers the copy hook in the registry store as the setup does.
void RegisterCopyHook() {
    const std::string id = "{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}";
    auto set = [](const std::string& key, const char* name, const std::string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    };
    set("CLSID\\" + id + "\\InProcServer32", nullptr, KIVOEXT_PATH);
    set("CLSID\\" + id + "\\InProcServer32", "ThreadingModel", "Apartment");
    set("Directory\\shellex\\CopyHookHandlers\\Corvane", nullptr, id);
}

// Where the window manager shows the main window of process pid.
wxPoint WindowOrigin(pid_t pid) {
    const std::string out = (fs::temp_directory_path() / ("corvane-geometry-" + std::to_string(getpid()))).string();
    const bool ran = RunProgram({"sh", "-c",
                                 "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                     " --name Corvane getwindowgeometry --shell %@ > " + out});
    std::string text;
    if (ran) text = ReadWholeFile(out);
    std::error_code ec;
    fs::remove(out, ec);
    int x = -1, y = -1;
    if (sscanf(text.c_str(), "WINDOW=%*d X=%d Y=%d", &x, &y) != 2) return wxPoint(-1, -1);
    return wxPoint(x, y);
}

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The main window's list in the details style, connected to pyftpdlib
// serving two files and a folder; the temporary folder is the test's own.
class DragOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_wm.Running()) GTEST_SKIP() << m_wm.error();
        // One pointer per display: drags of tests running beside each other wait their turn.
        const char* display = getenv("DISPLAY");
        const std::string lock = (fs::temp_directory_path() / ("corvane-pointer" + std::string(display ? display : "")))
                                     .string();
        m_pointerLock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_pointerLock, 0);
        ASSERT_EQ(flock(m_pointerLock, LOCK_EX), 0);
        SetListingTempDir(m_temp.path().c_str());
        WriteSetting(settings::kListStyle, STYLE_DETAILS);
        WriteWholeFile(m_server.root() / "one.txt", "one\n");
        std::string bytes;
        for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) % 251);
        WriteWholeFile(m_server.root() / "two.bin", bytes);
        WriteWholeFile(m_server.root() / "sub" / "inner.txt", "inner\n");
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640),
                                  [this](CMainFrame& frame) { m_list = frame.m_pList; }));
        // At the screen's left, wherever the window manager put it.
        ASSERT_TRUE(RunProgram({"xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(getpid()),
                                "--name", "Corvane", "windowmove", "%@", "0", "0"}));
        ASSERT_TRUE(WaitFor([&] { return OnUi<wxPoint>([&] { return m_frame->ClientToScreen(wxPoint(0, 0)); }).x < 40; },
                            kDeadline));
        CConProfile profile = transfer_helpers::LoopbackProfile("site", m_server.port());
        profile.m_strInitialPath = "/";
        profile.m_strDownloadPath = m_local.path().c_str();
        ASSERT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->Connect(&profile) != FALSE; }));
        ASSERT_TRUE(WaitFor([&] { return Names() == std::vector<std::string>{"sub", "one.txt", "two.bin"}; },
                            kDeadline));
        RunOnUiThread([&] {
            m_list->m_askReplace = [this](CReplaceDlg& dialog) {
                m_asked.push_back(dialog.m_strMessage.str());
                return IDYES;
            };
        });
    }
    void TearDown() override {
        Pointer({"mouseup", "1"});
        if (m_frame) {
            RunOnUiThread([&] { m_frame->Close(); });
            WaitDestroyed(m_handle, m_frame, 30s);
        }
        SetListingTempDir("");
        if (m_pointerLock >= 0) close(m_pointerLock);
    }

    std::vector<std::string> Names() {
        return OnUi<std::vector<std::string>>([&] {
            std::vector<std::string> names;
            for (long row = 0; row < m_list->RowCount(); ++row)
                names.push_back(m_list->RowText(row, COL_NAME).utf8_string());
            return names;
        });
    }
    void SelectAll() {
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            for (long row = 0; row < m_list->RowCount(); ++row)
                list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            list->SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        });
    }
    // The target's window beside the main window's, where nothing covers it.
    wxPoint TargetCentre(TargetProcess& target) {
        const wxRect frame = OnUi<wxRect>([&] {
            return wxRect(m_frame->ClientToScreen(wxPoint(0, 0)), m_frame->GetClientSize());
        });
        const int width = OnUi<int>([] { return wxGetDisplaySize().x; });
        const int x = frame.GetRight() + 340 < width ? frame.GetRight() + 20 : frame.x - 340;
        return target.Centre(std::max(x, 0), frame.y + 40);
    }
    // The middle of a row's name on the screen.
    wxPoint RowPoint(long row) {
        return OnUi<wxPoint>([&] {
            CListCtrl* list = m_list->GetListCtrl();
            wxRect rect;
            list->GetItemRect(row, rect, wxLIST_RECT_LABEL);
            wxPoint p(rect.x + std::min(rect.width / 2, 20), rect.y + rect.height / 2);
            if (CIconView* icons = list->GetIconView()) return icons->ClientToScreen(p);
            // The report's rectangle is its rows' window's, below the header.
            for (wxWindow* child : list->GetChildren())
                if (wxString(child->GetClassInfo()->GetClassName()) == "wxListMainWindow")
                    return child->ClientToScreen(p);
            return list->ClientToScreen(p);
        });
    }
    // What the drags left in the temporary folder (the listing file is the
    // listings').
    std::vector<std::string> LeftInTemp() {
        std::vector<std::string> names = FolderNames(m_drags);
        std::erase(names, "dirlist.txt");
        return names;
    }
    // The drags under way: each has a folder in the temporary folder.
    size_t DragCount() {
        size_t count = 0;
        for (const std::string& name : FolderNames(m_drags)) count += name.rfind("drag-", 0) == 0;
        return count;
    }
    bool DragUnderWay() { return DragCount() > 0; }
    // Presses the button on from, moves until the drag runs, then onto the
    // target until it tells whether it takes the drag. during runs while
    // the drag is under way. The button stays down.
    // Presses the button on from and moves until a drag begins. A press
    // that meets rows being shown anew starts none: then again, a little
    // aside (presses apart are no double click). The button stays down.
    bool PressAndDrag(wxPoint from) {
        const size_t before = DragCount();
        auto begun = [&] { return DragCount() > before; };
        for (int attempt = 0; attempt < 30 && !begun(); ++attempt) {
            const wxPoint press = from + wxPoint(attempt % 2 * 12, 0);
            if (!Pointer({"mouseup", "1"}) || !MoveTo(press) || !Pointer({"mousedown", "1"})) return false;
            for (int step = 1; step <= 10 && !begun(); ++step) {
                if (!MoveTo(press + wxPoint(3 * step, 2 * step))) return false;
                WaitFor(begun, 50ms);
            }
        }
        return begun();
    }
    // A drag from from, then onto the target until it tells whether it
    // takes the drag. during runs while the drag is under way. The button
    // stays down.
    void DragOnto(wxPoint from, TargetProcess* target, wxPoint to, const std::function<void()>& during = {}) {
        ASSERT_TRUE(PressAndDrag(from)) << "the drag never began";
        if (during) during();
        const wxPoint start = from + wxPoint(120, 80);
        for (int step = 0; step <= 10; ++step) ASSERT_TRUE(MoveTo(start + (to - start) * step / 10));
        if (!target) return;
        for (int step = 0; step < 40 && !m_over; ++step) {
            m_over = target->WaitForLine("over ", 100ms);
            ASSERT_TRUE(MoveTo(to + wxPoint(step % 2, step % 3)));
        }
        ASSERT_TRUE(m_over) << "the drag never reached the target";
    }
    void Drop() { ASSERT_TRUE(Pointer({"mouseup", "1"})); }

    // The server's tree arrived whole and unchanged in folder.
    bool Downloaded(const fs::path& folder) {
        return WaitFor(
            [&] {
                std::error_code ec;
                auto same = [&](const char* name) {
                    return fs::exists(folder / name, ec) &&
                           ReadWholeFile(folder / name) == ReadWholeFile(m_server.root() / name);
                };
                return same("one.txt") && same("two.bin") && same("sub/inner.txt");
            },
            30s);
    }

    WindowManager m_wm;
    int m_pointerLock = -1;
    RegistrySandbox m_registry;
    Sandbox m_temp;
    fs::path m_drags = m_temp.path();  // the temporary folder the drags use
    Sandbox m_local;
    PyFtpd m_server;
    CMainFrame* m_frame = nullptr;
    CFTPList* m_list = nullptr;
    UiWindowHandle m_handle;
    std::vector<std::string> m_asked;  // the replace questions' texts
    std::optional<std::string> m_over;  // the target takes the drag: "1", or not: "0"
};

// Onto a direct-save target: everything downloaded into its folder, the
// replace question asked for the file that is there, nothing left behind;
// the folder listed anew during the drag does not take the dragged
// entries with it.
TEST_F(DragOutTest, DirectSaveTargetGetsTheEntriesInItsFolder) {
    const fs::path folder = m_local.makeFolder("desk");
    WriteWholeFile(folder / "one.txt", "older");
    TargetProcess target({Tool("xds_target"), folder.string()});
    const wxPoint to = TargetCentre(target);
    ASSERT_NE(to, wxPoint(-1, -1));
    SelectAll();
    DragOnto(RowPoint(0), &target, to, [&] {
        WriteWholeFile(m_server.root() / "new.txt", "new");
        RunOnUiThread([&] { m_frame->GetDocument()->QueueRelist(); });
        EXPECT_TRUE(WaitFor([&] { return Names().size() == 4; }, kDeadline)) << "listed again during the drag";
    });
    Drop();
    EXPECT_EQ(target.WaitForLine("proposed "), std::optional<std::string>("kivodrop"));
    EXPECT_EQ(target.WaitForLine("answer "), std::optional<std::string>("S"));
    EXPECT_TRUE(Downloaded(folder));
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_NE(m_asked[0].find("one.txt"), std::string::npos) << m_asked[0];
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"one.txt", "sub", "two.bin"}));
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// The drag starts from the rows in every view style.
TEST_F(DragOutTest, EveryStyleDragsOut) {
    for (int style : {STYLE_LARGE_ICONS, STYLE_SMALL_ICONS, STYLE_LIST}) {
        SCOPED_TRACE(style);
        const fs::path folder = m_local.makeFolder("desk" + std::to_string(style));
        TargetProcess target({Tool("xds_target"), folder.string()});
        const wxPoint to = TargetCentre(target);
        ASSERT_NE(to, wxPoint(-1, -1));
        RunOnUiThread([&] { m_list->SetListStyle(style); });
        const long row = OnUi<long>([&] { return m_list->RowOf(m_list->RowEntry(1)); });
        ASSERT_TRUE(WaitFor([&] {
            return OnUi<bool>([&] {
                wxRect rect;
                return m_list->GetListCtrl()->GetItemRect(row, rect, wxLIST_RECT_LABEL) && rect.width > 0;
            });
        }, kDeadline));
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        });
        m_over.reset();
        DragOnto(RowPoint(row), &target, to);
        Drop();
        EXPECT_EQ(target.WaitForLine("answer "), std::optional<std::string>("S"));
        EXPECT_TRUE(WaitFor([&] { return fs::exists(folder / "one.txt"); }, kDeadline));
        EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    }
}

// A direct-save answer that is no local folder's "kivodrop" is answered
// with an error and downloads nothing.
TEST_F(DragOutTest, DirectSaveAnswerElsewhereIsRefused) {
    const fs::path folder = m_local.makeFolder("desk");
    const std::string uri = "file://example.org" + folder.string() + "/kivodrop";
    TargetProcess target({Tool("xds_target"), folder.string(), uri});
    const wxPoint to = TargetCentre(target);
    ASSERT_NE(to, wxPoint(-1, -1));
    SelectAll();
    DragOnto(RowPoint(1), &target, to);
    Drop();
    EXPECT_EQ(target.WaitForLine("answer "), std::optional<std::string>("E"));
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{});
}

// Onto our shell host: its copy engine asks the copy hook, which refuses
// the copy and writes the destination into the drag's drop folder; the
// entries are downloaded there, into a folder whose path names
// "kivodrop" earlier too, and no "kivodrop" folder is left anywhere.
TEST_F(DragOutTest, ShellHostCopyOfTheDropFolderGetsTheEntries) {
    RegisterCopyHook();
    const fs::path folder = m_local.makeFolder("kivodrop-old/in");
    TargetProcess target({Tool("shellhost_target"), folder.string()});
    const wxPoint to = TargetCentre(target);
    ASSERT_NE(to, wxPoint(-1, -1));
    SelectAll();
    DragOnto(RowPoint(2), &target, to);
    Drop();
    const auto offered = target.WaitForLine("offered ");
    ASSERT_TRUE(offered);
    EXPECT_EQ(fs::path(*offered).filename(), "kivodrop");
    EXPECT_EQ(target.WaitForLine("copied "), std::optional<std::string>("0")) << "the hook refuses the copy";
    EXPECT_TRUE(Downloaded(folder));
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"one.txt", "sub", "two.bin"}));
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// A drop file that is no whole line naming an absolute place "kivodrop"
// downloads nothing, anywhere, and nothing of it stays: a relative line is
// refused at once, a line without its end after the wait.
TEST_F(DragOutTest, DropFileWithoutAGoodLineDownloadsNothing) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"relative", "in/kivodrop\r\n"},
        {"partial", "@/in/kivodrop"},  // "@": the working folder
    };
    const fs::path cwd = m_local.makeFolder("cwd");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd);
    fs::create_directory(cwd / "in");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        if (text[0] == '@') text.replace(0, 1, cwd.string());
        TargetProcess target({Tool("shellhost_target"), "--write", text});
        const wxPoint to = TargetCentre(target);
        ASSERT_NE(to, wxPoint(-1, -1));
        SelectAll();
        m_over.reset();
        DragOnto(RowPoint(0), &target, to);
        Drop();
        EXPECT_EQ(target.WaitForLine("wrote "), std::optional<std::string>("1"));
        EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, 60s));
        EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
        EXPECT_EQ(FolderNames(cwd), std::vector<std::string>{"in"});
        EXPECT_EQ(FolderNames(cwd / "in"), std::vector<std::string>{});
    }
    fs::current_path(oldCwd);
}

// A drop on a window that takes neither format (a file manager wanting
// a list of files): refused while the drag is over it, nothing happens.
TEST_F(DragOutTest, TargetSpeakingNeitherGetsNothing) {
    const fs::path folder = m_local.makeFolder("desk");
    TargetProcess target({Tool("xds_target"), "--wants", "text/uri-list", folder.string()});
    const wxPoint to = TargetCentre(target);
    ASSERT_NE(to, wxPoint(-1, -1));
    SelectAll();
    DragOnto(RowPoint(0), &target, to);
    EXPECT_EQ(m_over, std::optional<std::string>("0"));
    Drop();
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{});
    EXPECT_TRUE(m_asked.empty());
    for (const std::string& line : target.Lines()) EXPECT_EQ(line.rfind("proposed", 0), std::string::npos) << line;
}

// Dropped back onto the list: nothing is uploaded, nothing downloaded.
TEST_F(DragOutTest, DropBackOntoTheListDoesNothing) {
    const std::vector<std::string> before = FolderNames(m_server.root());
    SelectAll();
    const wxPoint empty = OnUi<wxPoint>([&] {
        CListCtrl* list = m_list->GetListCtrl();
        return list->ClientToScreen(wxPoint(list->GetClientSize().x / 2, list->GetClientSize().y - 20));
    });
    DragOnto(RowPoint(0), nullptr, empty);
    for (int step = 0; step < 5; ++step) ASSERT_TRUE(MoveTo(empty + wxPoint(step, step)));
    Drop();
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(Names(), (std::vector<std::string>{"sub", "one.txt", "two.bin"}));
    EXPECT_EQ(FolderNames(m_server.root()), before);
    EXPECT_EQ(FolderNames(m_local.path()), std::vector<std::string>{});
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// Drops onto the list while a drag of its own runs: its drop folder, by
// whatever way it comes, is no folder to upload and ends the drop; a
// folder of the user's that is named "kivodrop" is uploaded like any.
TEST_F(DragOutTest, OwnDropFolderIsNoUploadButAUsersKivodropIs) {
    const fs::path mine = m_local.makeFolder("mine/kivodrop");
    WriteWholeFile(mine / "inside.txt", "inside");
    const fs::path after = m_local.writeFile("after.txt", "after");
    SelectAll();
    bool dropped = false;
    DragOnto(RowPoint(0), nullptr, wxPoint(0, 0), [&] {
        fs::path own;
        for (const std::string& name : FolderNames(m_drags))
            if (name.rfind("drag-", 0) == 0) own = m_drags / name / "kivodrop";
        ASSERT_TRUE(fs::is_directory(own));
        const fs::path link = m_local.path() / "elsewhere";
        fs::create_directory_symlink(own, link);
        RunOnUiThread([&] {
            wxArrayString files;
            for (const fs::path& p : {mine, link, after}) files.Add(wxString::FromUTF8(p.string()));
            auto* target = static_cast<wxFileDropTarget*>(m_list->GetListCtrl()->GetDropTarget());
            dropped = target->OnDropFiles(5, 5, files);
        });
    });
    // Let go where nothing takes the drag.
    const wxSize screen = OnUi<wxSize>([] { return wxGetDisplaySize(); });
    ASSERT_TRUE(MoveTo(wxPoint(screen.x - 5, screen.y - 5)));
    Drop();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(m_server.root() / "kivodrop" / "inside.txt"); }, kDeadline));
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
    EXPECT_EQ(ReadWholeFile(m_server.root() / "kivodrop" / "inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(m_server.root() / "elsewhere"));
    EXPECT_FALSE(fs::exists(m_server.root() / "after.txt")) << "the drop ended at the drop folder";
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// Two instances sharing one temporary folder drag at once: while one
// waits for its shell host's copy, the other drags onto another shell host
// and both downloads land where their own drop went.
TEST_F(DragOutTest, TwoInstancesDraggingAtOnceEachGetTheirOwnDestination) {
    RegisterCopyHook();
    // Both take the program's own folder inside the one chosen.
    WriteSetting(settings::kTmpPath, m_temp.path().c_str());
    m_drags = CTempFolder::FolderFor(m_temp.path().c_str()).str();
    fs::create_directory(m_drags);
    fs::permissions(m_drags, fs::perms::owner_all);
    SetListingTempDir(m_drags.c_str());
    const fs::path firstFolder = m_local.makeFolder("first");
    const fs::path secondFolder = m_local.makeFolder("second");
    const fs::path go = m_local.path() / "go";
    // The other instance: the program itself, on the same server, its rows
    // laid out as this window's are (the middle row is one.txt in either
    // order).
    const wxPoint ownWindow = WindowOrigin(getpid());
    ASSERT_NE(ownWindow, wxPoint(-1, -1));
    const wxPoint rowOffset = RowPoint(1) - ownWindow;
    TargetProcess other({CORVANE_KIVO_PATH, "ftp://127.0.0.1:" + std::to_string(m_server.port()) + "/"},
                        {"XDG_DATA_HOME=" + m_local.makeFolder("data").string()});
    const wxPoint otherOrigin(960, 330);
    ASSERT_TRUE(other.Place("Corvane", otherOrigin.x, otherOrigin.y));
    wxPoint otherWindow;
    ASSERT_TRUE(WaitFor(
        [&] {
            otherWindow = WindowOrigin(other.pid());
            return otherWindow.x >= otherOrigin.x && otherWindow.y >= otherOrigin.y;
        },
        kDeadline));
    TargetProcess slow({Tool("shellhost_target"), firstFolder.string(), go.string()});
    const wxPoint slowAt = slow.Centre(0, 760);
    TargetProcess quick({Tool("shellhost_target"), secondFolder.string()});
    const wxPoint quickAt = quick.Centre(320, 760);
    ASSERT_NE(slowAt, wxPoint(-1, -1));
    ASSERT_NE(quickAt, wxPoint(-1, -1));

    // The other instance's drag of one.txt, onto the shell host that holds
    // its copy back; the instance waits for its drop file.
    // Until its rows are there (it connects on its own), a press finds none.
    const wxPoint otherRow = otherWindow + rowOffset;
    ASSERT_TRUE(PressAndDrag(otherRow)) << "the other instance's drag never began";
    for (int step = 0; step <= 10; ++step) ASSERT_TRUE(MoveTo(otherRow + (slowAt - otherRow) * step / 10));
    for (int step = 0; step < 40 && !m_over; ++step) {
        m_over = slow.WaitForLine("over ", 100ms);
        ASSERT_TRUE(MoveTo(slowAt + wxPoint(step % 2, step % 3)));
    }
    Drop();
    ASSERT_TRUE(slow.WaitForLine("offered "));
    m_over.reset();

    // This instance's drag of everything onto the other shell host.
    SelectAll();
    DragOnto(RowPoint(0), &quick, quickAt);
    Drop();
    EXPECT_EQ(quick.WaitForLine("copied "), std::optional<std::string>("0"));
    EXPECT_TRUE(Downloaded(secondFolder));

    // Now the held copy: its destination reaches the instance that waits.
    WriteWholeFile(go, "");
    EXPECT_EQ(slow.WaitForLine("copied "), std::optional<std::string>("0"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(firstFolder / "one.txt"); }, 30s));
    EXPECT_EQ(ReadWholeFile(firstFolder / "one.txt"), "one\n");
    EXPECT_EQ(FolderNames(firstFolder), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(FolderNames(secondFolder), (std::vector<std::string>{"one.txt", "sub", "two.bin"}));
    EXPECT_TRUE(WaitFor([&] { return !DragUnderWay(); }, kDeadline));
}

}  // namespace

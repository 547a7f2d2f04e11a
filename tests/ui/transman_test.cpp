// The Transfer Manager under Xvfb: where its window opens and what closing
// stores, its rows beside the queue's jobs, Cancel and Resubmit on jobs that
// workers run against pyftpdlib, the pop-up, the selection commands, and how
// often many refresh requests repaint it.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/menu.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "conprofile.h"
#include "dialog_test_support.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "mainframe.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transmandlg.h"
#include "transprogress.h"
#include "transworker.h"
#include "ui_test_support.h"
#include "window_manager.h"

namespace {

using transfer_helpers::LoopbackProfile;

std::string Shown(const wxRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

enum Col { COL_ITEM = 0, COL_SITE, COL_FROM, COL_TO, COL_STATUS, COL_PROGRESS, COL_BPS };

// The dispatcher for one test; stopped and joined at the end.
class Dispatcher {
public:
    Dispatcher() : m_stop(CreateEvent(nullptr, TRUE, FALSE, nullptr)), m_thread(StartTransferDispatcher(m_stop)) {}
    ~Dispatcher() {
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_stop);
    }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

private:
    HANDLE m_stop;
    HANDLE m_thread;
};

// Passes the workers' ID_TRANSFERS_CHANGED on to the window, as the main
// window does.
class ChangesTarget : public CWnd {
public:
    explicit ChangesTarget(CTransManDlg*& dlg) : m_dlg(dlg) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_COMMAND && wParam == ID_TRANSFERS_CHANGED && m_dlg) m_dlg->UpdateList();
        return 0;
    }

private:
    CTransManDlg*& m_dlg;
};

struct Row {
    long index = -1;
    std::string text[7];
    int image = -2;
    bool selected = false;
};

class TransManTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_dispatcher.reset();
        if (m_target) {
            SetTransfersChangedTarget(nullptr);
            RunOnUiThread([&] {
                m_target->DestroyWindow();
                m_target.reset();
            });
        }
        // No job of this test is left for a later test's workers.
        for (CTransJob* job : m_jobs) {
            if (!g_transQueue.ChangeState(job, JOB_PENDING, JOB_CANCELLED) && job->m_nState == JOB_ACTIVE)
                job->m_nState = JOB_ERROR;
        }
        if (m_dlg) DestroyWindow();
    }

    void Open() {
        std::shared_ptr<std::atomic<bool>> mapped;
        ASSERT_TRUE(RunOnUiThread([&] {
            m_dlg = new CTransManDlg(nullptr);
            mapped = WatchMap(m_dlg);
            m_handle = TrackWindow(m_dlg);
            m_dlg->m_showPopup = [this](wxMenu& menu, const wxPoint&) {
                std::vector<std::string> items;
                for (const wxMenuItem* item : menu.GetMenuItems())
                    items.push_back(item->GetItemLabel().utf8_string() + " " + std::to_string(item->GetId()));
                m_popups.push_back(items);
            };
        }));
        ASSERT_TRUE(WaitFor([&] { return mapped->load(); }, kDeadline));
    }
    void DestroyWindow() {
        RunOnUiThread([&] { m_dlg->Destroy(); });
        ASSERT_TRUE(WaitDestroyed(m_handle, m_dlg, 30s));
        m_dlg = nullptr;
    }
    // Workers' notices reach the window.
    void ForwardChanges() {
        RunOnUiThread([&] {
            m_target = std::make_unique<ChangesTarget>(m_dlg);
            m_target->CreateTarget();
        });
        SetTransfersChangedTarget(m_target->GetSafeHwnd());
    }

    // An upload of this test with nothing behind it, put in a state.
    CTransJob* Queue(const std::string& name, int state = JOB_PENDING) {
        EXPECT_TRUE(g_transQueue.AddUpload(&m_profile, ("/nowhere/" + name).c_str(), "/up/"));
        CTransJob* job = g_transQueue.Jobs().back();
        job->m_nState = state;
        m_jobs.push_back(job);
        return job;
    }
    // A download from the server into the sandbox.
    CTransJob* QueueDownload(const CConProfile& profile, const std::string& name, std::size_t size) {
        WriteWholeFile(m_server->root() / name, std::string(size, 'd'));
        int type = SERVER_UNIX_SVR4;
        const std::string line = "-rw-r--r--   1 u g " + std::to_string(size) + " Jan 01  2020 " + name;
        CFTPItem item(&type, "/", line.c_str(), nullptr);
        EXPECT_TRUE(g_transQueue.AddDownload(&profile, &item, (m_local.path() / name).c_str()));
        CTransJob* job = g_transQueue.Jobs().back();
        m_jobs.push_back(job);
        return job;
    }
    // Workers take jobs in queue order: pending jobs other tests left behind
    // would come before this test's. A main window closed earlier in this
    // process may have asked the dispatcher to start no more workers.
    void StartServer(int rate) {
        ResetCloseWhenIdle();
        for (CTransJob* job : g_transQueue.Jobs()) g_transQueue.ChangeState(job, JOB_PENDING, JOB_CANCELLED);
        PyFtpd::Options options;
        options.recordEvents = true;
        options.rateBytesPerSecond = rate;
        m_server = std::make_unique<PyFtpd>(m_local, options);
    }
    std::map<std::string, int> Fetched() const {
        std::map<std::string, int> count;
        for (const PyFtpdEvent& e : m_server->events())
            if (e.event == "command" && e.name == "RETR") ++count[e.arg];
        return count;
    }

    Row RowOf(const CTransJob* job) {
        return OnUi<Row>([&] {
            Row r;
            r.index = m_dlg->FindRow(job);
            if (r.index < 0 || r.index >= m_dlg->m_list->GetItemCount()) return r;
            for (int c = 0; c < 7; ++c) r.text[c] = m_dlg->m_list->GetItemText(r.index, c).utf8_string();
            wxListItem item;
            item.SetId(r.index);
            item.SetMask(wxLIST_MASK_IMAGE);
            if (m_dlg->m_list->GetItem(item)) r.image = item.GetImage();
            r.selected = m_dlg->m_list->GetItemState(r.index, wxLIST_STATE_SELECTED) != 0;
            return r;
        });
    }
    std::string Status(const CTransJob* job) { return RowOf(job).text[COL_STATUS]; }
    // Selects exactly the rows of these jobs.
    void Select(const std::vector<CTransJob*>& jobs) {
        RunOnUiThread([&] {
            m_dlg->m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            for (CTransJob* job : jobs) {
                const long row = m_dlg->FindRow(job);
                ASSERT_GE(row, 0);
                m_dlg->m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            }
        });
    }
    std::vector<bool> Selection() {
        return OnUi<std::vector<bool>>([&] {
            std::vector<bool> s;
            for (long row = 0; row < m_dlg->m_list->GetItemCount(); ++row)
                s.push_back(m_dlg->m_list->GetItemState(row, wxLIST_STATE_SELECTED) != 0);
            return s;
        });
    }
    wxRect Rect() {
        return OnUi<wxRect>([&] { return m_dlg->GetRect(); });
    }
    // The window manager places the window a little after it was mapped.
    bool ComesTo(const wxRect& rect) {
        return WaitFor([&] { return OnUi<wxRect>([&] { return SettledRect(m_dlg); }) == rect; }, kDeadline);
    }
    bool ComesCentred() {
        return WaitFor(
            [&] {
                return OnUi<bool>([&] {
                    const wxRect screen = wxDisplay(m_dlg).GetGeometry();
                    const wxRect rect = m_dlg->GetRect();
                    return std::abs((rect.x - screen.x) - (screen.width - rect.GetRight() - 1)) <= 1 &&
                           std::abs((rect.y - screen.y) - (screen.height - rect.GetBottom() - 1)) <= 1;
                });
            },
            kDeadline);
    }
    std::vector<int> StoredRect() {
        return {static_cast<int>(ReadSetting(settings::kTManLeft)), static_cast<int>(ReadSetting(settings::kTManTop)),
                static_cast<int>(ReadSetting(settings::kTManRight)),
                static_cast<int>(ReadSetting(settings::kTManBottom))};
    }

    RegistrySandbox m_registry;
    Sandbox m_local;
    CConProfile m_profile = LoopbackProfile("site", RefusedPort());
    std::unique_ptr<PyFtpd> m_server;
    std::unique_ptr<ChangesTarget> m_target;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::vector<CTransJob*> m_jobs;
    CTransManDlg* m_dlg = nullptr;
    UiWindowHandle m_handle;
    std::vector<std::vector<std::string>> m_popups;  // the items of each pop-up shown
};

TEST_F(TransManTest, OpensCentredAtTheTemplateSizeWithTheDesignedMenusAndColumns) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    Open();
    EXPECT_TRUE(ComesCentred()) << Shown(Rect());
    RunOnUiThread([&] {
        EXPECT_TRUE(m_dlg->IsShown());
        EXPECT_EQ(m_dlg->GetTitle(), "Transfer Manager");
        EXPECT_EQ(m_dlg->GetClientSize(), m_dlg->ConvertDialogToPixels(wxSize(334, 116)));
        EXPECT_EQ(m_dlg->m_list->GetId(), CTransManDlg::IDC_LIST);
        EXPECT_EQ(m_dlg->m_list->GetSize(), m_dlg->GetClientSize());

        std::vector<std::string> headings;
        for (int c = 0; c < m_dlg->m_list->GetColumnCount(); ++c) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            m_dlg->m_list->GetColumn(c, column);
            headings.push_back(column.GetText().utf8_string());
        }
        EXPECT_EQ(headings,
                  (std::vector<std::string>{"Item", "Site", "From", "To", "Status", "Progress", "Bps"}));

        wxMenuBar* bar = m_dlg->GetMenuBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->GetMenuCount(), 2u);
        EXPECT_EQ(bar->GetMenuLabel(0), "&Transfer");
        EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
        const std::pair<int, const char*> items[] = {{32852, "&Cancel"},
                                                     {32853, "&Resubmit"},
                                                     {32842, "Select &All\tCtrl+A"},
                                                     {32843, "&Invert Selection"}};
        for (const auto& [id, label] : items) {
            const wxMenuItem* item = bar->FindItem(WxCommandId(id));
            ASSERT_NE(item, nullptr) << id;
            EXPECT_EQ(item->GetItemLabel(), label);
        }
    });
}

TEST_F(TransManTest, ClosedInTheNormalStateReopensAtTheStoredRectangle) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    Open();
    EXPECT_EQ(StoredRect(), (std::vector<int>{-1, -1, -1, -1}));
    RunOnUiThread([&] { m_dlg->SetSize(100, 120, 600, 300); });
    ASSERT_TRUE(ComesTo(wxRect(100, 120, 600, 300))) << Shown(Rect());
    RunOnUiThread([&] { m_dlg->Close(); });
    EXPECT_FALSE(OnUi<bool>([&] { return m_dlg->IsShown(); }));
    EXPECT_TRUE(OnUi<bool>([&] { return m_handle->Get() != nullptr; }));  // hidden, not destroyed
    EXPECT_EQ(StoredRect(), (std::vector<int>{100, 120, 700, 420}));

    DestroyWindow();
    Open();
    EXPECT_TRUE(ComesTo(wxRect(100, 120, 600, 300))) << Shown(Rect());
}

TEST_F(TransManTest, EscapeAndEnterHideWithoutStoringTheRectangle) {
    for (int key : {WXK_ESCAPE, WXK_RETURN}) {
        Open();
        RunOnUiThread([&] { m_dlg->SetSize(40, 50, 500, 250); });
        RunOnUiThread([&] { PressKey(m_dlg, key); });
        EXPECT_FALSE(OnUi<bool>([&] { return m_dlg->IsShown(); })) << key;
        EXPECT_EQ(StoredRect(), (std::vector<int>{-1, -1, -1, -1})) << key;
        DestroyWindow();
    }
}

class TransManStateTest : public TransManTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransManStateTest, ClosedMaximisedOrMinimisedKeepsTheEarlierRectangle) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    WriteSetting(settings::kTManLeft, 30);
    WriteSetting(settings::kTManTop, 40);
    WriteSetting(settings::kTManRight, 530);
    WriteSetting(settings::kTManBottom, 340);
    Open();
    EXPECT_TRUE(ComesTo(wxRect(30, 40, 500, 300))) << Shown(Rect());
    const bool maximise = GetParam();
    // Asked again until it holds: a request the window manager meets while
    // it still sets up the new window's frame can be lost.
    ASSERT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                if (maximise ? m_dlg->IsMaximized() : m_dlg->IsIconized()) return true;
                maximise ? m_dlg->Maximize() : m_dlg->Iconize();
                return false;
            });
        },
        kDeadline, 100ms));
    RunOnUiThread([&] { m_dlg->Close(); });
    EXPECT_EQ(StoredRect(), (std::vector<int>{30, 40, 530, 340}));
}

INSTANTIATE_TEST_SUITE_P(TransMan, TransManStateTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Maximised" : "Minimised"; });

TEST_F(TransManTest, HiddenWindowKeepsItsRowsUpToDateAndShowsAgain) {
    Open();
    RunOnUiThread([&] { m_dlg->Close(); });
    CTransJob* job = Queue("later.txt");
    ASSERT_TRUE(g_transQueue.AddMarker("/marked/"));
    const std::size_t jobs = g_transQueue.Jobs().size();
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(job).index >= 0; }, kDeadline));
    const Row row = RowOf(job);
    EXPECT_EQ(row.text[COL_ITEM], "later.txt");
    EXPECT_EQ(row.text[COL_SITE], "site");
    EXPECT_EQ(row.text[COL_FROM], "/nowhere/later.txt");
    EXPECT_EQ(row.text[COL_TO], "/up/later.txt");
    EXPECT_EQ(row.text[COL_STATUS], "Pending");
    EXPECT_EQ(row.image, JOB_PENDING);
    // The marker made none.
    EXPECT_EQ(OnUi<long>([&] { return m_dlg->FindRow(g_transQueue.Jobs().back()); }), -1);
    EXPECT_LT(OnUi<long>([&] { return m_dlg->m_list->GetItemCount(); }), static_cast<long>(jobs));

    RunOnUiThread([&] { m_dlg->ShowAgain(); });
    RunOnUiThread([&] {
        EXPECT_TRUE(m_dlg->IsShown());
        EXPECT_TRUE(HasFocusIn(m_dlg, m_dlg->m_list));
    });
}

// Progress and rate are shown while the job is Active; a Complete job shows
// the whole file and the rate its transfer left; in any other state the row
// keeps what it showed last.
struct StateCase {
    int state;
    const char* status;
};

TEST_F(TransManTest, ProgressAndRateFollowTheJobWhileActiveAndShowTheWholeFileWhenComplete) {
    const StateCase cases[] = {{JOB_PENDING, "Pending"},   {JOB_COMPLETE, "Complete"}, {JOB_ERROR, "Error"},
                               {JOB_CANCELLED, "Cancelled"}, {7, "Invalid"}};
    Open();
    std::vector<CTransJob*> jobs;
    for (const StateCase& c : cases) {
        CTransJob* job = Queue("state" + std::to_string(c.state), JOB_ACTIVE);
        job->m_dPercent = 40.4;
        job->m_dwBytesPerSec = 1000;
        jobs.push_back(job);
    }
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(jobs.back()).index >= 0; }, kDeadline));
    for (CTransJob* job : jobs) {
        const Row row = RowOf(job);
        EXPECT_EQ(row.text[COL_STATUS], "Active");
        EXPECT_EQ(row.image, JOB_ACTIVE);
        EXPECT_EQ(row.text[COL_PROGRESS], "40%");
        EXPECT_EQ(row.text[COL_BPS], "1000");
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i]->m_nState = cases[i].state;
        jobs[i]->m_dPercent = 90.0;
        jobs[i]->m_dwBytesPerSec = 5;
    }
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return Status(jobs.back()) == "Invalid"; }, kDeadline));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Row row = RowOf(jobs[i]);
        EXPECT_EQ(row.text[COL_STATUS], cases[i].status);
        EXPECT_EQ(row.image, cases[i].state <= JOB_CANCELLED ? cases[i].state : -1) << cases[i].status;
        const bool complete = cases[i].state == JOB_COMPLETE;
        EXPECT_EQ(row.text[COL_PROGRESS], complete ? "100%" : "40%") << cases[i].status;
        EXPECT_EQ(row.text[COL_BPS], complete ? "5" : "1000") << cases[i].status;
    }
    // A job never Active never shows any.
    CTransJob* fresh = Queue("fresh");
    fresh->m_dPercent = 50.0;
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(fresh).index >= 0; }, kDeadline));
    EXPECT_EQ(RowOf(fresh).text[COL_PROGRESS], "");
    EXPECT_EQ(RowOf(fresh).text[COL_BPS], "");
}

TEST_F(TransManTest, ARunningDownloadShowsItsProgressAndKeepsItWhenComplete) {
    StartServer(256 << 10);
    const CConProfile profile = LoopbackProfile("site", m_server->port());
    Open();
    ForwardChanges();
    CTransJob* job = QueueDownload(profile, "slow.bin", 700 << 10);
    m_dispatcher = std::make_unique<Dispatcher>();
    const std::regex percent("[0-9]+%"), rate("[0-9]+");
    std::set<std::string> shown;
    ASSERT_TRUE(WaitFor(
        [&] {
            const Row row = RowOf(job);
            if (row.text[COL_STATUS] == "Active" && std::regex_match(row.text[COL_PROGRESS], percent) &&
                std::regex_match(row.text[COL_BPS], rate))
                shown.insert(row.text[COL_PROGRESS]);
            return job->m_nState == JOB_COMPLETE;
        },
        30s));
    EXPECT_FALSE(shown.empty()) << "no progress was shown while the job ran";
    ASSERT_TRUE(WaitFor([&] { return Status(job) == "Complete"; }, kDeadline));
    const Row done = RowOf(job);
    EXPECT_EQ(done.image, JOB_COMPLETE);
    EXPECT_EQ(done.text[COL_PROGRESS], "100%");
    EXPECT_TRUE(std::regex_match(done.text[COL_BPS], rate)) << done.text[COL_BPS];
}

TEST_F(TransManTest, AFinishedDownloadShowsTheWholeFileAtItsRateThoughNoUpdateSawItEnd) {
    // The window opens only once the transfers ended: its rows never saw
    // them Active. A file too quick for the rate timer still has a rate.
    StartServer(0);
    const CConProfile profile = LoopbackProfile("site", m_server->port());
    const struct {
        const char* name;
        std::size_t size;
        const char* rate;
    } cases[] = {{"empty.bin", 0, "0"}, {"small.bin", 1000, "[1-9][0-9]*"}, {"larger.bin", 300 << 10, "[1-9][0-9]*"}};
    std::vector<CTransJob*> jobs;
    for (const auto& c : cases) jobs.push_back(QueueDownload(profile, c.name, c.size));
    m_dispatcher = std::make_unique<Dispatcher>();
    ASSERT_TRUE(WaitFor(
        [&] { return std::all_of(jobs.begin(), jobs.end(), [](CTransJob* j) { return j->m_nState == JOB_COMPLETE; }); },
        30s));
    Open();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Row row = RowOf(jobs[i]);
        EXPECT_EQ(row.text[COL_STATUS], "Complete");
        EXPECT_EQ(row.text[COL_PROGRESS], "100%");
        EXPECT_TRUE(std::regex_match(row.text[COL_BPS], std::regex(cases[i].rate))) << row.text[COL_BPS];
        EXPECT_EQ(std::filesystem::file_size(m_local.path() / cases[i].name), cases[i].size);
    }
}

TEST_F(TransManTest, CancelStopsOnlyPendingJobsAndResubmitRequeuesEndedOnes) {
    // One worker at a time: while busy.bin runs, jobs behind it wait.
    StartServer(256 << 10);
    const CConProfile profile = LoopbackProfile("site", m_server->port());
    Open();
    ForwardChanges();
    m_dispatcher = std::make_unique<Dispatcher>();
    CTransJob* done = QueueDownload(profile, "done.bin", 1000);
    ASSERT_TRUE(WaitFor([&] { return done->m_nState == JOB_COMPLETE; }, 30s));
    CTransJob* busy = QueueDownload(profile, "busy.bin", 1 << 20);
    CTransJob* waiting = QueueDownload(profile, "waiting.bin", 1000);
    ASSERT_TRUE(WaitFor([&] { return busy->m_nState == JOB_ACTIVE; }, 30s));
    ASSERT_TRUE(WaitFor([&] { return RowOf(waiting).index >= 0; }, kDeadline));

    Select({done, busy, waiting});
    RunOnUiThread([&] { m_dlg->OnTransferCancel(); });
    // The rows show it at once, without waiting for a refresh.
    const Row cancelled = RowOf(waiting);
    EXPECT_EQ(cancelled.text[COL_STATUS], "Cancelled");
    EXPECT_EQ(cancelled.image, JOB_CANCELLED);
    EXPECT_EQ(RowOf(done).text[COL_STATUS], "Complete");
    EXPECT_EQ(RowOf(busy).text[COL_STATUS], "Active");

    Select({done, busy, waiting});
    RunOnUiThread([&] { m_dlg->OnTransferResubmit(); });
    EXPECT_EQ(Status(done), "Pending");
    EXPECT_EQ(Status(waiting), "Pending");
    EXPECT_EQ(RowOf(waiting).image, JOB_PENDING);
    EXPECT_EQ(busy->m_nState.load(), JOB_ACTIVE);

    // The running transfer went on; the worker then took the two again.
    ASSERT_TRUE(WaitFor([&] { return Status(done) == "Complete" && Status(waiting) == "Complete"; }, 30s));
    EXPECT_EQ(busy->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(std::filesystem::file_size(m_local.path() / "busy.bin"), 1u << 20);
    EXPECT_EQ(Fetched(), (std::map<std::string, int>{{"/done.bin", 2}, {"/busy.bin", 1}, {"/waiting.bin", 1}}));
}

TEST_F(TransManTest, CommandsOnAnEmptySelectionChangeNothing) {
    Open();
    CTransJob* pending = Queue("p");
    CTransJob* ended = Queue("e", JOB_ERROR);
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(ended).index >= 0; }, kDeadline));
    Select({});
    RunOnUiThread([&] {
        m_dlg->OnTransferCancel();
        m_dlg->OnTransferResubmit();
    });
    EXPECT_EQ(pending->m_nState.load(), JOB_PENDING);
    EXPECT_EQ(ended->m_nState.load(), JOB_ERROR);
}

struct ClickCase {
    const char* name;
    bool onRow;
    bool withSelection;
    bool menu;
};

TEST_F(TransManTest, RightClickShowsTheTransferMenuOnlyOnARowWithASelection) {
    const ClickCase cases[] = {
        {"row, selection", true, true, true},
        {"empty space, selection", false, true, false},
        {"row, no selection", true, false, false},
    };
    Open();
    CTransJob* job = Queue("clicked", JOB_COMPLETE);
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(job).index >= 0; }, kDeadline));
    // Room below the last row.
    const long rows = OnUi<long>([&] { return m_dlg->m_list->GetItemCount(); });
    RunOnUiThread([&] {
        wxRect first;
        m_dlg->m_list->GetItemRect(0, first);
        m_dlg->SetClientSize(700, static_cast<int>(first.y + first.height * (rows + 3)));
    });
    const int screenHeight = OnUi<int>([&] { return wxDisplay(m_dlg).GetGeometry().height; });
    if (OnUi<int>([&] { return m_dlg->GetSize().y; }) > screenHeight)
        GTEST_SKIP() << "the queue holds more rows than the screen shows";
    ASSERT_TRUE(WaitFor([&] { return OnUi<int>([&] { return m_dlg->m_list->GetCountPerPage(); }) > rows; }, kDeadline));

    for (const ClickCase& c : cases) {
        m_popups.clear();
        Select(c.withSelection ? std::vector<CTransJob*>{job} : std::vector<CTransJob*>{});
        RunOnUiThread([&] {
            wxListCtrl* list = m_dlg->m_list;
            wxRect rect;
            list->GetItemRect(c.onRow ? m_dlg->FindRow(job) : rows - 1, rect);
            const wxPoint at = c.onRow ? rect.GetPosition() + wxPoint(10, rect.height / 2)
                                       : wxPoint(10, rect.GetBottom() + rect.height * 2);
            m_dlg->OnRclickList(list->ClientToScreen(at));
        });
        if (c.menu) {
            ASSERT_EQ(m_popups.size(), 1u) << c.name;
            EXPECT_EQ(m_popups[0], (std::vector<std::string>{"&Cancel " + std::to_string(WxCommandId(32852)),
                                                             "&Resubmit " + std::to_string(WxCommandId(32853))}));
        } else {
            EXPECT_TRUE(m_popups.empty()) << c.name;
        }
    }
}

TEST_F(TransManTest, SelectAllAndInvertSelectionTwice) {
    Open();
    CTransJob* a = Queue("a", JOB_COMPLETE);
    Queue("b", JOB_COMPLETE);
    CTransJob* c = Queue("c", JOB_COMPLETE);
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    ASSERT_TRUE(WaitFor([&] { return RowOf(c).index >= 0; }, kDeadline));

    Select({a, c});
    const std::vector<bool> before = Selection();
    RunOnUiThread([&] { m_dlg->OnEditInvertSelection(); });
    std::vector<bool> inverted = Selection();
    ASSERT_EQ(inverted.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(inverted[i], before[i]) << i;
    RunOnUiThread([&] { m_dlg->OnEditInvertSelection(); });
    EXPECT_EQ(Selection(), before);
    RunOnUiThread([&] { EXPECT_TRUE(HasFocusIn(m_dlg, m_dlg->m_list)); });

    RunOnUiThread([&] { m_dlg->OnEditSelectAll(); });
    const std::vector<bool> all = Selection();
    EXPECT_EQ(std::count(all.begin(), all.end(), true), static_cast<long>(all.size()));
}

TEST_F(TransManTest, ManyRefreshRequestsRepaintAtMostTenTimesASecond) {
    Open();
    // After a quiet spell the first request refreshes at once.
    const auto quiet = std::chrono::steady_clock::now() + CTransManDlg::kRefreshInterval + 20ms;
    WaitFor([&] { return std::chrono::steady_clock::now() >= quiet; }, 1s);
    CTransJob* first = Queue("first");
    RunOnUiThread([&] {
        m_dlg->UpdateList();
        EXPECT_GE(m_dlg->FindRow(first), 0);
    });

    // A flood of requests from another thread for about a second.
    const int before = OnUi<int>([&] { return m_dlg->GetRefreshCount(); });
    const auto start = std::chrono::steady_clock::now();
    {
        Worker flood([&] {
            while (std::chrono::steady_clock::now() - start < 1s) {
                RunOnUiThread([&] {
                    for (int i = 0; i < 50; ++i) m_dlg->UpdateList();
                });
            }
        });
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    const int during = OnUi<int>([&] { return m_dlg->GetRefreshCount(); }) - before;
    EXPECT_GE(during, 1);
    EXPECT_LE(during, static_cast<int>(spent / CTransManDlg::kRefreshInterval) + 2);

    // A request held back is not lost.
    CTransJob* last = Queue("last");
    RunOnUiThread([&] { m_dlg->UpdateList(); });
    EXPECT_TRUE(WaitFor([&] { return RowOf(last).index >= 0; }, kDeadline));
}

}  // namespace

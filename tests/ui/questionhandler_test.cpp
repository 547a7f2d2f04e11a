// The engine's questions shown on the user-interface thread: the connection
// thread asks 61654 after a cancelled download, the box shows it, and Yes
// skips the downloads still queued.
#include <wx/dialog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "questionhandler.h"
#include "registry_sandbox.h"
#include "siteconn.h"
#include "transfer_helpers.h"
#include "transprogress.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;

namespace {

// Downloads three files over one connection from a local server, cancels the first through the
// event handed to the progress view, and answers the box that follows. Three threads take part:
// the connection's, the UI thread with the box, and the test's, which polls the other two.
TEST(EngineQuestions, ACancelledDownloadAsksOnTheUiThreadAndYesSkipsTheRest) {
    RegistrySandbox registry;
    Sandbox sandbox;
    PyFtpd server;
    InstallEngineQuestionHandler();
    // Atomic because the factory runs on the connection's side while the test polls it.
    std::atomic<HANDLE> cancel{nullptr};
    SetProgressViewFactory([&](HANDLE c) {
        cancel = c;
        return std::make_unique<SilentProgressView>();
    });
    // 67108864 bytes, so that the first download is still running when the cancel comes.
    const std::string big(64 << 20, 'x');
    std::vector<std::unique_ptr<CFTPItem>> items;
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        WriteWholeFile(server.root() / name, big);
        int type = SERVER_UNIX_SVR4;
        const std::string line = "-rw-r--r--   1 u g " + std::to_string(big.size()) + " Jan 01  2020 " + name;
        items.push_back(std::make_unique<CFTPItem>(&type, "/", line.c_str(), nullptr));
    }
    CConProfile profile("site");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = server.port();
    profile.m_strLogin = "anonymous";
    profile.m_strPassword = "guest@example.test";
    profile.m_bPasvMode = TRUE;
    profile.m_nRetries = 1;
    {
        CSiteConnection conn(profile);
        for (auto& item : items)
            conn.Download(item.get(), sandbox.file(item->GetName().str()).c_str(), FALSE);
        // Bytes on disk show that the transfer is under way, not merely that its view was made.
        ASSERT_TRUE(WaitFor([&] { return cancel.load() && SizeOf(sandbox.file("one.bin")) > 0; }, kDeadline));
        SetEvent(cancel.load());

        ASSERT_TRUE(WaitFor([] { return OnUi<bool>([] { return OpenQuestionBox() != nullptr; }); }, kDeadline));
        EXPECT_TRUE(OnUi<bool>([] {
            wxDialog* box = OpenQuestionBox();
            return box && box->GetChildren().GetCount() > 0;
        }));
        EXPECT_TRUE(OnUi<bool>([] { return AnswerOpenQuestion(IDYES); }));
        ASSERT_TRUE(WaitFor([&] { return !conn.m_bTransferring; }, kDeadline));
        // Only an idle engine proves the files absent; checked earlier they might just not have
        // begun.
        ASSERT_TRUE(WaitFor([&] { return GetStatusText() == "Awaiting Command"; }, kDeadline));
    }
    EXPECT_FALSE(fs::exists(sandbox.file("two.bin")));
    EXPECT_FALSE(fs::exists(sandbox.file("three.bin")));
    // The factory refers to the local cancel, so it must be gone before the test returns.
    SetProgressViewFactory(nullptr);
    SetEngineMessageBoxHandler(nullptr);
}

}  // namespace

// The setup wizard under a real wxApp: its four pages, their buttons and
// captions, the destination's checks, the copy run and its Cancel, the
// Finish boxes and the closing report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"
#include "reghelpers.h"
#include "setup_home.h"
#include "small_distribution.h"
#include "dialog_test_support.h"
#include "wizard_support.h"

namespace fs = std::filesystem;

namespace {

// A box's text with its line breaks (and the box's wrapping) as blanks.
std::string Flat(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\r' || c == '\n';
        if (!blank) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct WizardTest : testing::Test {
    SetupHome home;
    std::vector<RegistrationChoices> finishes;  // what the Finish button was given
    std::vector<std::string> finishFolders;

    SetupRunOptions Options(const fs::path& dist) {
        SetupRunOptions options;
        options.paths = {dist.c_str(), home.systemFolder.c_str()};
        options.finish = [this](const CString& installDir, const RegistrationChoices& choices) {
            finishes.push_back(choices);
            finishFolders.push_back(installDir.str());
            return RegistrationReport{};
        };
        return options;
    }

    // Welcome, Next; on the Destination page with dest in its field.
    void ToDestination(const std::string& dest) {
        ASSERT_TRUE(WaitForWizard());
        ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.WelcomePage(); }));
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.DestPage(); }));
        SetDestination(dest);
    }
};

TEST_F(WizardTest, PagesCaptionsAndButtons) {
    const auto expected = MakeDistribution(home.root / "dist");
    fs::create_directories(home.install);
    SetupRun run(Options(home.root / "dist"));
    ASSERT_TRUE(WaitForWizard());
    auto caption = [] { return OnUi<std::string>([] { return SetupWizard::Open()->GetTitle().utf8_string(); }); };

    auto fits = [] { RunOnUiThread([] { ExpectTextsFit(SetupWizard::Open()->GetCurrentPage()); }); };
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.WelcomePage(); }));
    EXPECT_EQ(caption(), "Welcome");
    fits();
    EXPECT_EQ(EnabledButtons(), "next");
    EXPECT_TRUE(OnUi<bool>([] {
        wxWindow* help = SetupWizard::Open()->FindWindow(wxID_HELP);
        return !help || !help->IsShown();
    }));
    ASSERT_TRUE(PressWizard(wxID_FORWARD));

    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.DestPage(); }));
    EXPECT_EQ(caption(), "Choose Destination Directory");
    EXPECT_EQ(EnabledButtons(), "back next");
    fits();
    ASSERT_TRUE(PressWizard(wxID_BACKWARD));
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.WelcomePage(); }));
    EXPECT_EQ(EnabledButtons(), "next");
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.DestPage(); }));
    SetDestination(home.install.string());
    ASSERT_TRUE(PressWizard(wxID_FORWARD));  // an existing folder: no question

    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.FinishPage(); }));
    EXPECT_TRUE(NoBoxOpen());
    EXPECT_EQ(caption(), "Finishing Setup");
    EXPECT_EQ(EnabledButtons(), "next");
    fits();
    EXPECT_EQ(OnUi<std::string>([] { return SetupWizard::Open()->FindWindow(wxID_FORWARD)->GetLabel().utf8_string(); }),
              "&Finish");
    for (int id : {IDC_README, IDC_ASSOCIATE, IDC_DESKTOP_SHORTCUT, IDC_PROGRAMS_SHORTCUT})
        EXPECT_TRUE(OnUi<bool>([id] {
            return static_cast<wxCheckBox*>(SetupWizard::Open()->FinishPage()->FindWindow(id))->GetValue();
        })) << id;
    ASSERT_TRUE(PressWizard(wxID_FORWARD));

    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup completed successfully!"));
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.Code(), 0);
    ASSERT_EQ(finishFolders.size(), 1u);
    EXPECT_EQ(finishFolders[0], home.install.string() + "/");
    for (const DistributionFile& f : DistributionFiles())
        EXPECT_EQ(ReadWholeFile((f.systemFolder ? home.systemFolder : home.install) / f.target), expected.at(f.target))
            << f.target;
}

TEST_F(WizardTest, DestinationStartsWithTheInstalledCopysFolder) {
    const struct {
        const char* name;
        const char* appPath;  // nullptr: none written
        std::string expected;
    } cases[] = {
        {"nothing installed", nullptr, home.home.string() + "/.local/opt/corvane"},
        {"an installed copy", "/srv/apps/corvane/", "/srv/apps/corvane/"},
    };
    MakeDistribution(home.root / "dist");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.appPath) {
            HKEY key = CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Corvane\\Settings");
            ASSERT_TRUE(key);
            ASSERT_TRUE(WriteRegString(key, "AppPath", c.appPath));
            RegCloseKey(key);
        }
        SetupRun run(Options(home.root / "dist"));
        ASSERT_TRUE(WaitForWizard());
        EXPECT_EQ(OnUi<std::string>([] {
                      return static_cast<wxTextCtrl*>(SetupWizard::Open()->DestPage()->FindWindow(IDC_DEST))
                          ->GetValue()
                          .utf8_string();
                  }),
                  c.expected);
        ASSERT_TRUE(PressWizard(wxID_CANCEL));
        EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup was NOT completed successfully!"));
        ASSERT_TRUE(run.Ended());
        EXPECT_EQ(run.Code(), 1);
    }
}

// A folder that does not exist: No keeps the page without a further box,
// Yes makes it and goes on; one that cannot be made is named and the page
// stays; a relative one is refused.
TEST_F(WizardTest, DestinationChecks) {
    MakeDistribution(home.root / "dist");
    WriteWholeFile(home.root / "afile", "x");
    fs::create_directories(home.root / "corvane-old");
    SetupRun run(Options(home.root / "dist"));
    const std::string fresh = (home.root / "corv").string();  // "corvane-old" beside it does not count
    ToDestination(fresh);

    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    EXPECT_EQ(Flat(AnswerBox(IDNO)), Flat(fresh + "\n\nThis directory does not exist.  Do you want to create it?"));
    EXPECT_TRUE(NoBoxOpen());
    EXPECT_EQ(ShownPage(), OnUi<wxWizardPage*>([] { return SetupWizard::Open()->DestPage(); }));
    EXPECT_FALSE(fs::exists(fresh));

    const std::string impossible = (home.root / "afile/sub").string();
    SetDestination(impossible);
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    EXPECT_EQ(Flat(AnswerBox(IDYES)), Flat(impossible + "\n\nThis directory does not exist.  Do you want to create it?"));
    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Unable to create directory: " + impossible));
    EXPECT_EQ(ShownPage(), OnUi<wxWizardPage*>([] { return SetupWizard::Open()->DestPage(); }));

    for (const char* relative : {"", "corvane", "./corvane"}) {
        SCOPED_TRACE(relative);
        SetDestination(relative);
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat(std::string(relative) + "\n\nPlease give the directory's full path, beginning with /."));
        EXPECT_EQ(ShownPage(), OnUi<wxWizardPage*>([] { return SetupWizard::Open()->DestPage(); }));
    }

    const std::string nested = fresh + "/deeper/corvane";
    SetDestination(nested);
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    EXPECT_EQ(Flat(AnswerBox(IDYES)), Flat(nested + "\n\nThis directory does not exist.  Do you want to create it?"));
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.FinishPage(); }));
    EXPECT_TRUE(fs::is_regular_file(nested + "/kivo"));
    ASSERT_TRUE(PressWizard(wxID_CANCEL));
    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup was NOT completed successfully!"));
    ASSERT_TRUE(run.Ended());
    EXPECT_TRUE(finishes.empty()) << "Cancel on the Finish page registers nothing";
}

TEST_F(WizardTest, FinishBoxesAreHandedOver) {
    const struct {
        const char* name;
        std::vector<int> cleared;
        RegistrationChoices expected;
    } cases[] = {
        {"all set", {}, {true, true, true, true}},
        {"readme cleared", {IDC_README}, {false, true, true, true}},
        {"desktop cleared", {IDC_DESKTOP_SHORTCUT}, {true, false, true, true}},
        {"programs cleared", {IDC_PROGRAMS_SHORTCUT}, {true, true, false, true}},
        {"association cleared", {IDC_ASSOCIATE}, {true, true, true, false}},
        {"every box cleared", {IDC_README, IDC_DESKTOP_SHORTCUT, IDC_PROGRAMS_SHORTCUT, IDC_ASSOCIATE},
         {false, false, false, false}},
    };
    MakeDistribution(home.root / "dist");
    fs::create_directories(home.install);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finishes.clear();
        SetupRun run(Options(home.root / "dist"));
        ToDestination(home.install.string());
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.FinishPage(); }));
        for (int id : c.cleared)
            RunOnUiThread([id] {
                static_cast<wxCheckBox*>(SetupWizard::Open()->FinishPage()->FindWindow(id))->SetValue(false);
            });
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup completed successfully!"));
        ASSERT_TRUE(run.Ended());
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].showReadme, c.expected.showReadme);
        EXPECT_EQ(finishes[0].desktopShortcut, c.expected.desktopShortcut);
        EXPECT_EQ(finishes[0].menuShortcut, c.expected.menuShortcut);
        EXPECT_EQ(finishes[0].associateFtpUrls, c.expected.associateFtpUrls);
    }
}

TEST_F(WizardTest, WhatFinishCouldNotDoIsReported) {
    MakeDistribution(home.root / "dist");
    fs::create_directories(home.install);
    SetupRunOptions options = Options(home.root / "dist");
    options.finish = [](const CString&, const RegistrationChoices&) {
        RegistrationReport report;
        report.failures.push_back("The desktop shortcut could not be written.");
        return report;
    };
    SetupRun run(options);
    ToDestination(home.install.string());
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.FinishPage(); }));
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    const std::string text = Flat(AnswerBox(IDOK));
    EXPECT_EQ(text.rfind("Corvane setup was NOT completed successfully!", 0), 0u) << text;
    EXPECT_NE(text.find("The desktop shortcut could not be written."), std::string::npos) << text;
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.Code(), 1);
}

TEST_F(WizardTest, AMissingSourceCancelsTheWizard) {
    MakeDistribution(home.root / "dist");
    fs::remove(home.root / "dist/libkivores.so_");
    fs::create_directories(home.install);
    SetupRun run(Options(home.root / "dist"));
    ToDestination(home.install.string());
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Unable to find file: " + (home.root / "dist/libkivores.so_").string() +
                                          "\n\nThis file is required to complete the installation."));
    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup was NOT completed successfully!"));
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.Code(), 1);
    EXPECT_TRUE(fs::is_empty(home.install));
    EXPECT_TRUE(finishes.empty());
}

// Cancel while the copy thread works is held: the wizard stays until the
// thread stops between files, then it is cancelled and the rest is not
// copied. The readme comes through a pipe, so the thread waits on it.
TEST_F(WizardTest, CancelDuringTheCopyIsHeldUntilTheThreadStops) {
    const auto expected = MakeDistribution(home.root / "dist");
    const fs::path readme = home.root / "dist/readme.txt";
    fs::remove(readme);
    ASSERT_EQ(::mkfifo(readme.c_str(), 0600), 0);
    fs::create_directories(home.install);
    SetupRun run(Options(home.root / "dist"));
    ToDestination(home.install.string());
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.GetCopyPage(); }));
    EXPECT_EQ(EnabledButtons(), "");
    // The thread waits for the pipe's writer.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home.install / "libkivores.so"); }, kDeadline));
    EXPECT_TRUE(OnUi<bool>([] { return SetupWizard::Open()->GetCopyPage()->IsCopying(); }));
    const std::string to = (home.install / "readme.txt").string();
    EXPECT_TRUE(WaitFor(
        [&] {
            return OnUi<std::string>([] {
                       return SetupWizard::Open()->GetCopyPage()->FindWindow(IDC_TO)->GetLabel().utf8_string();
                   }) == to;
        },
        kDeadline));

    ASSERT_TRUE(OnUi<bool>([] {
        SetupWizard::Open()->PressButton(wxID_CANCEL);
        return true;
    }));
    EXPECT_TRUE(OnUi<bool>([] { return SetupWizard::Open()->GetCopyPage()->IsCancelHeld(); }));
    EXPECT_EQ(ShownPage(), OnUi<wxWizardPage*>([] { return SetupWizard::Open()->GetCopyPage(); }));

    const int writer = ::open(readme.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "the readme", 10), 10);
    ::close(writer);

    EXPECT_EQ(Flat(AnswerBox(IDOK)), Flat("Corvane setup was NOT completed successfully!"));
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.Code(), 1);
    EXPECT_EQ(ReadWholeFile(home.install / "readme.txt"), "the readme");
    EXPECT_FALSE(fs::exists(home.install / "kivo-setup"));
    EXPECT_FALSE(fs::exists(home.systemFolder / "libkivoext.so"));
    EXPECT_TRUE(finishes.empty());
}

// The wizard ended from outside while the copy thread waits in its message
// box: the page, when it goes, closes that box and waits for the thread,
// whose last word then finds no page.
TEST_F(WizardTest, TheCopyPageOutlastsItsThread) {
    MakeDistribution(home.root / "dist");
    fs::create_directories(home.install / "kivo.html");  // a folder where the file goes
    SetupRun run(Options(home.root / "dist"));
    ToDestination(home.install.string());
    ASSERT_TRUE(PressWizard(wxID_FORWARD));
    ASSERT_TRUE(WaitFor([] { return OnUi<bool>([] { return OpenQuestionBox() != nullptr; }); }, kDeadline));
    EXPECT_EQ(Flat(OpenBoxText()), "Unable to copy file: " + (home.root / "dist/kivo.html_").string());
    RunOnUiThread([] { SetupWizard::Open()->EndModal(wxID_CANCEL); });
    // The copy thread's box goes with the page; the closing report stays.
    EXPECT_TRUE(WaitFor([] { return Flat(OpenBoxText()) == "Corvane setup was NOT completed successfully!"; },
                        kDeadline))
        << OpenBoxText();
    EXPECT_TRUE(WaitFor([] { return OnUi<bool>([] { return wxTopLevelWindows.GetCount() == 1; }); }, kDeadline))
        << "the wizard or the copy thread's box is still there";
    EXPECT_EQ(Flat(AnswerBox(IDOK)), "Corvane setup was NOT completed successfully!");
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.Code(), 1);
}

// A descriptor of a process that has ended, as the main program's is once
// it has gone.
int EndedProcessDescriptor() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::waitpid(pid, nullptr, 0);
    return fd;
}

// "/uninstall" in any case runs the uninstall, never the wizard; the folder
// keeps its case.
TEST_F(WizardTest, UninstallCommandInAnyCase) {
    const int pidfd = EndedProcessDescriptor();
    ASSERT_GE(pidfd, 0);
    const std::string fd = std::to_string(pidfd);
    const std::string folder = (home.root / "Opt/Corvane").string();
    fs::create_directories(folder);
    const struct {
        std::string line;
        std::string named;  // in the box the uninstall shows
    } cases[] = {
        {"/uninstall 0 " + folder, "The descriptor 0 handed over to the uninstall is not a process descriptor."},
        {"/UNINSTALL " + fd + " " + folder, "The folder " + folder + " does not hold Corvane"},
        {"/UnInstall " + fd + " " + folder + "/", "The folder " + folder + " does not hold Corvane"},
        {"/uNiNsTaLl " + fd + " relative/Corvane", "The installation folder relative/Corvane is not an absolute path."},
        {"/UNINSTALL " + fd + " /", "The installation folder cannot be the root folder /."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetupRun run(Options(home.root / "dist"), c.line.c_str());
        const std::string text = Flat(AnswerBox(IDOK));
        EXPECT_NE(text.find(Flat(c.named)), std::string::npos) << text;
        ASSERT_TRUE(run.Ended());
        EXPECT_EQ(run.Code(), 1);
        EXPECT_EQ(OpenWizard(), nullptr);
        EXPECT_TRUE(fs::is_directory(folder));
    }
    ::close(pidfd);
}

}  // namespace

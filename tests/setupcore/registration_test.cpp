// Registration and shortcuts: the registry rows, the desktop entries, the
// default handler of ftp URLs and the readme, in a private home.
#include "registration.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reghelpers.h"
#include "registry.h"
#include "setup_home.h"
#ifdef KIVOEXT_PATH
#include "shellhost.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kClsidKey = "CLSID\\{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}";
constexpr const char* kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";

// The REG_SZ value, or "<missing>".
std::string Reg(HKEY root, const char* path, const char* name) {
    UniqueRegKey key(OpenRegKeyPath(root, path));
    CString value;
    if (!key) return "<missing>";
    if (!name[0]) {
        DWORD type = 0, size = 0;
        if (RegQueryValueEx(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
            return "<missing>";
        std::string data(size, '\0');
        RegQueryValueEx(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        return data.substr(0, data.find('\0'));
    }
    return ReadRegString(key.get(), name, value) ? value.str() : "<missing>";
}

RegistrationChoices NoChoices() { return {false, false, false, false}; }

bool Mentions(const RegistrationReport& report, const std::string& text) {
    for (const CString& failure : report.failures)
        if (failure.str().find(text) != std::string::npos) return true;
    return false;
}

TEST(Registration, EveryBoxClearedWritesTheRowsAndNothingElse) {
    SetupHome h;
    h.InstallFiles();
    const auto before = h.Tree();
    bool opened = false;
    const RegistrationReport report =
        RegisterInstallation(h.install.c_str(), (h.systemFolder.string() + "/").c_str(), NoChoices(),
                             [&](const CString&) { return opened = true; });

    EXPECT_TRUE(report.Complete()) << DescribeRegistrationFailures(report).str();
    EXPECT_EQ(DescribeRegistrationFailures(report), "");
    EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, kClsidKey, ""), "Corvane Shell Extension");
    EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, (std::string(kClsidKey) + "\\InProcServer32").c_str(), ""),
              (h.systemFolder / "libkivoext.so").string());
    EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, (std::string(kClsidKey) + "\\InProcServer32").c_str(), "ThreadingModel"),
              "Apartment");
    EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\Corvane", ""), kCopyHookClassId);
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, kApproved, kCopyHookClassId), "Corvane Shell Extension");
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName"), "Corvane");
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString"), (h.install / "kivo").string() + " /uninstall");
    EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, "ftp", ""), "<missing>");

    EXPECT_FALSE(opened);
    EXPECT_EQ(h.Tree(), before);
}

#ifdef KIVOEXT_PATH
TEST(Registration, TheShellHostLoadsTheRegisteredHook) {
    SetupHome h;
    WriteWholeFile(h.systemFolder / "libkivoext.so", ReadWholeFile(KIVOEXT_PATH));
    ASSERT_TRUE(RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), NoChoices()).Complete());
    ShellHost host;
    EXPECT_EQ(host.HookCount(), 1u);
}
#endif

struct FailingWrite {
    const char* op;
    const char* name;
    const char* named;        // in the failure's text
    const char* stillWritten;  // a later row that is written all the same
};

TEST(Registration, AFailingRegistryWriteIsNamedAndTheRestIsWritten) {
    const FailingWrite cases[] = {
        {"RegSetValueEx", "ThreadingModel", "InProcServer32, value ThreadingModel", "DisplayName"},
        {"RegCreateKeyEx", "Approved", "Shell Extensions\\Approved, value {5d1c7e42", "UninstallString"},
        {"RegCreateKeyEx", "CLSID", "CLSID\\{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}\\InProcServer32, value (default)",
         "DisplayName"},
        {"RegSetValueEx", "UninstallString", "Uninstall\\Corvane, value UninstallString", "DisplayName"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.name);
        SetupHome h;
        RegSetWriteFailureHook([&](const char* op, HKEY, LPCTSTR name) {
            return strcmp(op, c.op) == 0 && name && strcasecmp(name, c.name) == 0;
        });
        const RegistrationReport report = RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), NoChoices());
        RegSetWriteFailureHook({});

        EXPECT_FALSE(report.Complete());
        EXPECT_TRUE(Mentions(report, c.named)) << DescribeRegistrationFailures(report).str();
        EXPECT_NE(DescribeRegistrationFailures(report).str().find(c.named), std::string::npos);
        EXPECT_NE(Reg(HKEY_LOCAL_MACHINE, kUninstall, c.stillWritten), "<missing>");
    }
}

// Runs the desktop entry through GLib's launcher with the arguments; the
// fake kivo writes the arguments it got to out.
std::vector<std::string> Launch(const fs::path& entry, const fs::path& out, const std::vector<std::string>& args) {
    std::string command = "gio launch '" + entry.string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {"<gio launch failed>"};
    if (!WaitFor([&] { return fs::exists(out); }, std::chrono::seconds(20))) return {"<not started>"};
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Registration, CommandLinesRunTheInstalledProgramWhateverTheFolderHolds) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    // No "%" here: GLib looks for the program before it undoes "%%".
    for (const char* folder : {"opt/Corvane Apps", "opt/a;touch pwned;b", "opt/$(touch pwned)`touch pwned`",
                               "opt/quote\"back\\slash\ttab", "opt/-lead"}) {
        SCOPED_TRACE(folder);
        SetupHome h(folder);
        const fs::path out = h.root / "argv";
        // Written whole, then renamed, so that the file is complete once it is there.
        WriteWholeFile(h.install / "kivo", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() +
                                               ".part' && mv '" + out.string() + ".part' '" + out.string() + "'\n");
        fs::permissions(h.install / "kivo", fs::perms(0755));
        const RegistrationReport report =
            RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), {false, true, true, true});
        ASSERT_TRUE(report.Complete()) << DescribeRegistrationFailures(report).str();
        const std::string program = (h.install / "kivo").string();

        for (const fs::path& entry : {h.desktop / kShortcutEntryName, h.dataHome / "applications" / kShortcutEntryName}) {
            fs::remove(out);
            EXPECT_EQ(Launch(entry, out, {}), std::vector<std::string>{program});
            EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0755));
        }
        fs::remove(out);
        EXPECT_EQ(Launch(h.dataHome / "applications" / kUrlHandlerEntryName, out, {"ftp://127.0.0.1:2121/pub/a b"}),
                  (std::vector<std::string>{program, "ftp://127.0.0.1:2121/pub/a b"}));

        // The uninstall entry's command as a shell reads it.
        fs::remove(out);
        const std::string uninstall = Reg(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString");
        EXPECT_EQ(std::system(("cd '" + h.root.string() + "' && " + uninstall).c_str()), 0);
        EXPECT_EQ(ReadWholeFile(out), program + "\n/uninstall\n");
        EXPECT_FALSE(fs::exists(h.root / "pwned"));
        EXPECT_FALSE(fs::exists(h.install / "pwned"));
    }
}

TEST(Registration, EntriesAreReplacedWholeWhenSetupRunsAgain) {
    SetupHome h;
    h.InstallFiles();
    WriteWholeFile(h.configHome / "mimeapps.list",
                   "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                   "x-scheme-handler/ftp=filezilla.desktop;\ntext/html=firefox.desktop;\n");
    const RegistrationChoices all{false, true, true, true};
    ASSERT_TRUE(RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), all).Complete());
    const auto first = h.Tree();
    ASSERT_TRUE(RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), all).Complete());
    EXPECT_EQ(h.Tree(), first);

    EXPECT_EQ(ReadWholeFile(h.configHome / "mimeapps.list"),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/ftp=corvane-ftp.desktop;filezilla.desktop;\ntext/html=firefox.desktop;\n");
    const std::string handler = ReadWholeFile(h.dataHome / "applications" / kUrlHandlerEntryName);
    EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/ftp;\n"), std::string::npos);
    EXPECT_NE(handler.find("\nNoDisplay=true\n"), std::string::npos);
    const std::string shortcut = ReadWholeFile(h.desktop / kShortcutEntryName);
    EXPECT_EQ(shortcut, ReadWholeFile(h.dataHome / "applications" / kShortcutEntryName));
    EXPECT_EQ(shortcut.find("NoDisplay"), std::string::npos);
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.desktop), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(h.dataHome / "applications"), fs::directory_iterator()), 2);
}

TEST(Registration, ShortcutHandlerAndReadmeFailuresAreNamed) {
    struct Case {
        const char* what;
        std::function<void(SetupHome&)> arrange;
        RegistrationChoices choices;
        bool readmeOpens;
        size_t failures;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"no desktop folder", [](SetupHome& h) { fs::remove(h.desktop); }, {false, true, false, false}, true, 1,
         {"Shortcut on the desktop: the folder", "Desktop does not exist"}},
        {"the data folder is a file",
         [](SetupHome& h) {
             fs::remove_all(h.dataHome);
             WriteWholeFile(h.dataHome, "x");
         },
         {false, false, true, true}, true, 2, {"Shortcut in the applications menu", "Handler of ftp URLs"}},
        {"mimeapps.list cannot be written",
         [](SetupHome& h) { fs::create_directories(h.configHome / "mimeapps.list"); },
         {false, false, false, true}, true, 1, {"Default handler of ftp URLs", "mimeapps.list"}},
        {"the readme does not open", [](SetupHome&) {}, {true, false, false, false}, false, 1,
         {"Display of the readme file", "readme.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupHome h;
        h.InstallFiles();
        c.arrange(h);
        CString shown;
        const RegistrationReport report = RegisterInstallation(
            h.install.c_str(), h.systemFolder.c_str(), c.choices, [&](const CString& path) {
                shown = path;
                return c.readmeOpens;
            });
        ASSERT_EQ(report.failures.size(), c.failures)
            << DescribeRegistrationFailures(report).str();
        for (const std::string& text : c.named)
            EXPECT_NE(DescribeRegistrationFailures(report).str().find(text), std::string::npos) << text;
        EXPECT_EQ(shown, c.choices.showReadme ? CString((h.install / "readme.txt").string()) : CString());
        EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName"), "Corvane");
    }
}

struct ListEdit {
    const char* what;
    const char* before;  // nullptr: no file
    bool set;
    const char* after;   // nullptr: no file
};

TEST(Registration, DefaultApplicationsListEdits) {
    const ListEdit cases[] = {
        {"new file", nullptr, true, "[Default Applications]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n"},
        {"other group only", "[Added Associations]\na/b=x.desktop;\n", true,
         "[Added Associations]\na/b=x.desktop;\n\n[Default Applications]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n"},
        {"key added inside the group, before the next one",
         "[Default Applications]\ntext/html=f.desktop;\n\n[Removed Associations]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n",
         true,
         "[Default Applications]\ntext/html=f.desktop;\nx-scheme-handler/ftp=corvane-ftp.desktop;\n\n"
         "[Removed Associations]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n"},
        {"ours moves first, once", "[Default Applications]\nx-scheme-handler/ftp=a.desktop;corvane-ftp.desktop;b.desktop\n",
         true, "[Default Applications]\nx-scheme-handler/ftp=corvane-ftp.desktop;a.desktop;b.desktop;\n"},
        {"remove leaves the others", "[Default Applications]\nx-scheme-handler/ftp=corvane-ftp.desktop;a.desktop;\n",
         false, "[Default Applications]\nx-scheme-handler/ftp=a.desktop;\n"},
        {"remove the last one drops the key",
         "# mine\n[Default Applications]\nx-scheme-handler/ftp=corvane-ftp.desktop;\ntext/html=f.desktop;\n", false,
         "# mine\n[Default Applications]\ntext/html=f.desktop;\n"},
        {"remove from another group's key only changes nothing",
         "[Added Associations]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n", false,
         "[Added Associations]\nx-scheme-handler/ftp=corvane-ftp.desktop;\n"},
        {"remove without a file makes none", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const fs::path list = box.file("config/mimeapps.list");
        if (c.before) WriteWholeFile(list, c.before);
        const bool ok = c.set ? SetDefaultApplication(list, kFtpUrlType, kUrlHandlerEntryName)
                              : RemoveDefaultApplication(list, kFtpUrlType, kUrlHandlerEntryName);
        EXPECT_TRUE(ok);
        if (c.after) EXPECT_EQ(ReadWholeFile(list), c.after);
        else EXPECT_FALSE(fs::exists(list));
    }
}

}  // namespace

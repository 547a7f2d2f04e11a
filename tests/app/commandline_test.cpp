// The command line: uninstall request, ftp URLs and shortcut arguments, and
// the profile each one connects with.
#include "commandline.h"

#include <gtest/gtest.h>

#include <string>

#include "conprofile.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "startup_test_support.h"
#include "uiquestion.h"

namespace {

TEST(CommandLine, OnlyTheWholeLineUninstallIsTheUninstallRequest) {
    struct Case {
        const char* line;
        bool uninstall;
    } cases[] = {
        {"/UNINSTALL", true},  {"/Uninstall", true},        {"/uninstall", true},   {"/Uninstall now", false},
        {" /Uninstall", false}, {"/Uninstall ", false},     {"/UNINSTALLX", false}, {"", false},
        {"uninstall", false},   {"ftp://uninstall", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUninstallCommand(c.line), c.uninstall) << c.line;
    }
    // Not a URL and not a shortcut either: the program starts normally.
    EXPECT_EQ(ParseCommandLine("/Uninstall now").kind, CommandLineKind::None);
}

struct UrlCase {
    const char* line;
    CommandLineKind kind;
    const char* host;
    const char* user;
    const char* password;  // nullptr: none given
    const char* folder;
    const char* file;
    bool userInfo = false;
};

TEST(CommandLine, FtpUrlsSplitIntoHostUserFolderAndFile) {
    using K = CommandLineKind;
    const UrlCase cases[] = {
        {"ftp://host/pub/file.txt", K::Url, "host", "anonymous", nullptr, "/pub", "file.txt"},
        {"ftp://host/pub/", K::Url, "host", "anonymous", nullptr, "/pub", ""},
        {"ftp://host/", K::Url, "host", "anonymous", nullptr, "", ""},
        {"ftp://host/pub", K::Url, "host", "anonymous", nullptr, "", "pub"},
        {"ftp://host", K::Url, "host", "anonymous", nullptr, "", ""},
        {"ftp://host/a/b/c.tar.gz", K::Url, "host", "anonymous", nullptr, "/a/b", "c.tar.gz"},
        {"ftp://host/pub//", K::Url, "host", "anonymous", nullptr, "/pub/", ""},  // one "/" dropped
        // The scheme in any case; host and path keep theirs.
        {"FTP://Host.Example/Pub/", K::Url, "Host.Example", "anonymous", nullptr, "/Pub", ""},
        {"Ftp://H/Dir/File", K::Url, "H", "anonymous", nullptr, "/Dir", "File"},
        // User information.
        {"ftp://bob@host/", K::Url, "host", "bob", nullptr, "", "", true},
        {"ftp://bob:pw@host/in/", K::Url, "host", "bob", "pw", "/in", "", true},
        {"ftp://a:b:c@host", K::Url, "host", "a:b", "c", "", "", true},
        {"ftp://bob:@host", K::Url, "host", "bob", "", "", "", true},
        {"ftp://me@mail@host/x", K::Url, "host", "me@mail", nullptr, "", "x", true},
        // An "@" after the host belongs to the path.
        {"ftp://host/pub/a@b.txt", K::Url, "host", "anonymous", nullptr, "/pub", "a@b.txt"},
        {"ftp://u:p@host/x@y/z@w.txt", K::Url, "host", "u", "p", "/x@y", "z@w.txt", true},
        {"ftp://host/@", K::Url, "host", "anonymous", nullptr, "", "@"},
        // No host.
        {"ftp://", K::InvalidUrl, "", "anonymous", nullptr, "", ""},
        {"ftp:///pub/file", K::InvalidUrl, "", "anonymous", nullptr, "", ""},
        {"ftp://bob:pw@/pub", K::InvalidUrl, "", "bob", "pw", "", "", true},
        // Neither form.
        {"ftp:/host", K::None, "", "anonymous", nullptr, "", ""},
        {"http://host/", K::None, "", "anonymous", nullptr, "", ""},
        {"", K::None, "", "anonymous", nullptr, "", ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedCommandLine p = ParseCommandLine(c.line);
        EXPECT_EQ(p.kind, c.kind);
        if (c.kind == K::None) continue;
        EXPECT_EQ(p.host.str(), c.host);
        EXPECT_EQ(p.user.str(), c.user);
        EXPECT_EQ(p.hasPassword, c.password != nullptr);
        if (c.password) {
            EXPECT_EQ(p.password.str(), c.password);
        }
        EXPECT_EQ(p.hasUserInfo, c.userInfo);
        if (c.kind == K::Url) {
            EXPECT_EQ(p.initialFolder.str(), c.folder);
            EXPECT_EQ(p.fetchFile.str(), c.file);
        }
    }
}

TEST(CommandLine, APortAfterTheHostLeavesTheHostText) {
    struct Case {
        const char* line;
        const char* host;
        unsigned port;  // 0: none taken
        const char* user = "anonymous";
        const char* folder = "";
        const char* file = "";
    } cases[] = {
        {"ftp://host:2121/", "host", 2121},
        {"ftp://host:2121", "host", 2121},
        {"ftp://127.0.0.1:41973/", "127.0.0.1", 41973},
        {"ftp://user:pw@host:2121/path/f.txt", "host", 2121, "user", "/path", "f.txt"},
        {"ftp://a:b:c@host:21/", "host", 21, "a:b"},
        {"ftp://host:1/", "host", 1},
        {"ftp://host:65535/", "host", 65535},
        {"ftp://host:00021/", "host", 21},
        {"ftp://[::1]:21/", "[::1]", 21},
        {"ftp://[::1]/", "[::1]", 0},
        {"ftp://host/dir:21/f", "host", 0, "anonymous", "/dir:21", "f"},
        // Anything else after the ":" stays in the host text.
        {"ftp://host:0/", "host:0", 0},
        {"ftp://host:65536/", "host:65536", 0},
        {"ftp://host:4294967317/", "host:4294967317", 0},
        {"ftp://host:abc/", "host:abc", 0},
        {"ftp://host:/", "host:", 0},
        {"ftp://host:+21/", "host:+21", 0},
        {"ftp://host:-1/", "host:-1", 0},
        {"ftp://host:21x/", "host:21x", 0},
        {"ftp://host:21:22/", "host:21:22", 0},
        {"ftp://::1/", "::1", 0},
        {"ftp://[::1]:/", "[::1]:", 0},
        {"ftp://[::1]:0/", "[::1]:0", 0},
        {"ftp://[::1]21/", "[::1]21", 0},
        {"ftp://:21/", ":21", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = ParseCommandLine(c.line);
        EXPECT_EQ(p.kind, CommandLineKind::Url);
        EXPECT_EQ(p.host.str(), c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.user.str(), c.user);
        EXPECT_EQ(p.initialFolder.str(), c.folder);
        EXPECT_EQ(p.fetchFile.str(), c.file);
        FtpUrlParts parts;
        ASSERT_TRUE(SplitFtpUrl(c.line, parts));
        EXPECT_EQ(parts.host.str(), c.host);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(CommandLine, ShortcutArgumentsSplitAtTheLastBangAfterTheFirstCharacter) {
    struct Case {
        const char* line;
        const char* name;
        const char* path;
    } cases[] = {
        {"//site", "site", ""},
        {"//site!/pub/dir", "site", "/pub/dir"},
        {"//!site", "!site", ""},          // a "!" first is part of the name
        {"//!", "!", ""},
        {"//a!b!/c", "a!b", "/c"},         // two: the last one splits
        {"//site!", "site", ""},
        {"//My Site!/with blank", "My Site", "/with blank"},
        {"//", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedCommandLine p = ParseCommandLine(c.line);
        EXPECT_EQ(p.kind, CommandLineKind::Shortcut);
        EXPECT_EQ(p.profileName.str(), c.name);
        EXPECT_EQ(p.profilePath.str(), c.path);
    }
}

TEST(CommandLine, AShortcutArgumentReadsBackAsWritten) {
    struct Case {
        const char* name;
        const char* folder;
        const char* argument;
    } cases[] = {
        {"site", "", "//site"},
        {"site", "/pub/dir", "//site!/pub/dir"},
        {"a!b", "", "//a!b!"},
        {"a!b", "/x", "//a!b!/x"},
        {"!lead", "", "//!lead!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        CString arg = MakeShortcutArgument(c.name, c.folder);
        EXPECT_EQ(arg.str(), c.argument);
        ParsedCommandLine p = ParseCommandLine(arg);
        EXPECT_EQ(p.kind, CommandLineKind::Shortcut);
        EXPECT_EQ(p.profileName.str(), c.name);
        EXPECT_EQ(p.profilePath.str(), c.folder);
    }
}

class CommandLineProfile : public ::testing::Test {
protected:
    static void SaveProfile(const char* name, const char* host, const char* login, const char* password,
                            const char* folder) {
        CConProfile p(name);
        p.m_strHost = host;
        p.m_strLogin = login;
        p.m_strPassword = password;
        p.m_bAnonLogin = FALSE;
        p.m_strInitialPath = folder;
        ASSERT_TRUE(p.Save());
    }
    static CConProfile ProfileFor(const char* line) {
        std::optional<CConProfile> p = ProfileForCommandLine(ParseCommandLine(line));
        EXPECT_TRUE(p.has_value()) << line;
        return p ? *p : CConProfile("");
    }

    RegistrySandbox m_registry;
};

TEST_F(CommandLineProfile, AnUrlOfAnUnknownHostGivesAnAnonymousFlaggedProfileFromTheUrl) {
    CConProfile p = ProfileFor("ftp://bob:secret@files.example/pub/f.zip");
    EXPECT_EQ(p.m_strName.str(), "files.example");
    EXPECT_EQ(p.m_strHost.str(), "files.example");
    EXPECT_EQ(p.m_strLogin.str(), "bob");
    EXPECT_EQ(p.m_strPassword.str(), "secret");
    EXPECT_TRUE(p.m_bAnonLogin);
    EXPECT_EQ(p.m_strInitialPath.str(), "/pub");
    EXPECT_EQ(p.m_strFetchFile.str(), "f.zip");

    // Without a password the "Email" setting is the password; it has a
    // built-in address when it was never set.
    CConProfile anonymous = ProfileFor("ftp://files.example/");
    EXPECT_EQ(anonymous.m_strLogin.str(), "anonymous");
    EXPECT_FALSE(anonymous.m_strPassword.IsEmpty());
    EXPECT_NE(anonymous.m_strPassword.Find('@'), -1);
    WriteSetting(settings::kEmail, "me@example.org");
    CConProfile user = ProfileFor("ftp://bob@files.example/");
    EXPECT_EQ(user.m_strLogin.str(), "bob");
    EXPECT_EQ(user.m_strPassword.str(), "me@example.org");
}

TEST_F(CommandLineProfile, AnUrlOfASavedHostUsesThatProfileButItsOwnPath) {
    SaveProfile("Work", "files.example", "alice", "stored", "/home/alice");
    CConProfile p = ProfileFor("ftp://bob:secret@files.example/in/report.txt");
    EXPECT_EQ(p.m_strName.str(), "Work");
    EXPECT_EQ(p.m_strLogin.str(), "alice");
    EXPECT_EQ(p.m_strPassword.str(), "stored");
    EXPECT_FALSE(p.m_bAnonLogin);
    EXPECT_EQ(p.m_strInitialPath.str(), "/in");
    EXPECT_EQ(p.m_strFetchFile.str(), "report.txt");

    CConProfile root = ProfileFor("ftp://files.example");
    EXPECT_EQ(root.m_strName.str(), "Work");
    EXPECT_EQ(root.m_strInitialPath.str(), "") << "an empty path empties the initial folder";

    // The host compares case-sensitively, as FindByHost does.
    EXPECT_EQ(ProfileFor("ftp://FILES.example/").m_strName.str(), "FILES.example");
}

TEST_F(CommandLineProfile, AnUrlsPortGoesIntoTheProfileFoundByTheHostWithoutIt) {
    SaveProfile("Work", "files.example", "alice", "stored", "/home/alice");
    CConProfile saved = ProfileFor("ftp://files.example:2121/in/");
    EXPECT_EQ(saved.m_strName.str(), "Work");
    EXPECT_EQ(saved.m_strLogin.str(), "alice");
    EXPECT_EQ(saved.m_nPort, 2121u);
    EXPECT_EQ(saved.m_strInitialPath.str(), "/in");

    CConProfile fresh = ProfileFor("ftp://bob:pw@other.example:990/");
    EXPECT_EQ(fresh.m_strName.str(), "other.example");
    EXPECT_EQ(fresh.m_strHost.str(), "other.example");
    EXPECT_EQ(fresh.m_strLogin.str(), "bob");
    EXPECT_EQ(fresh.m_nPort, 990u);

    // Without a port the saved profile keeps its own.
    CConProfile stored("Work");
    ASSERT_TRUE(stored.Load());
    stored.m_nPort = 4021;
    ASSERT_TRUE(stored.Save());
    EXPECT_EQ(ProfileFor("ftp://files.example/").m_nPort, 4021u);
    EXPECT_EQ(ProfileFor("ftp://other.example/").m_nPort, 21u);
    // A port that is not one stays in the host, which no profile has.
    CConProfile bad = ProfileFor("ftp://files.example:0/");
    EXPECT_EQ(bad.m_strHost.str(), "files.example:0");
    EXPECT_EQ(bad.m_nPort, 21u);
}

TEST_F(CommandLineProfile, AShortcutLoadsTheProfileAndItsPathReplacesTheInitialFolder) {
    SaveProfile("Work", "files.example", "alice", "stored", "/home/alice");
    CConProfile stored = ProfileFor("//Work");
    EXPECT_EQ(stored.m_strHost.str(), "files.example");
    EXPECT_EQ(stored.m_strInitialPath.str(), "/home/alice");
    EXPECT_EQ(ProfileFor("//Work!/tmp/in").m_strInitialPath.str(), "/tmp/in");

    // A profile that does not exist keeps a new profile's values.
    CConProfile missing = ProfileFor("//Nowhere!/x");
    EXPECT_EQ(missing.m_strName.str(), "Nowhere");
    EXPECT_EQ(missing.m_strHost.str(), "");
    EXPECT_EQ(missing.m_strInitialPath.str(), "/x");
}

TEST_F(CommandLineProfile, AnInvalidUrlOrNoFormGivesNoProfile) {
    EXPECT_FALSE(ProfileForCommandLine(ParseCommandLine("ftp:///pub")).has_value());
    EXPECT_FALSE(ProfileForCommandLine(ParseCommandLine("")).has_value());
    MessageBoxRecorder boxes;
    ReportInvalidUrl();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Invalid URL specified on command line");
    EXPECT_EQ(boxes.boxes[0].flags, MB_ICONSTOP);
}

}  // namespace

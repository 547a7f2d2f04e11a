// Imported site lists: ws_ftp.ini sections and tree.dat archives read into
// profiles, the malformed archives refused whole, and the saving that never
// replaces a stored profile unasked. The files are built here, byte by byte.
#include "siteimport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "test_text.h"

namespace {

using namespace std::string_literals;

// ---- Fixtures: the two password forms and the archive's byte forms ----

// WS_FTP's form: each code raised by its position (from 0), two hex digits.
std::string WsFtpStored(const std::string& clear) {
    std::string out;
    for (size_t i = 0; i < clear.size(); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>((static_cast<unsigned char>(clear[i]) + i) % 256));
        out += pair;
    }
    return out;
}

// CuteFTP's form: 0x48 added to each code.
std::string CuteFtpScrambled(const std::string& clear) {
    std::string out;
    for (char c : clear) out += static_cast<char>((static_cast<unsigned char>(c) + 0x48) % 256);
    return out;
}

struct Host {
    std::string name, host, user, password, remote, local, comment;
    std::uint16_t port = 21;
};

class TreeDat {
public:
    TreeDat& W(std::uint16_t v) {
        m_b += static_cast<char>(v & 0xFF);
        m_b += static_cast<char>(v >> 8);
        return *this;
    }
    TreeDat& D(std::uint32_t v) { return W(static_cast<std::uint16_t>(v & 0xFFFF)).W(static_cast<std::uint16_t>(v >> 16)); }
    TreeDat& Raw(const std::string& bytes) {
        m_b += bytes;
        return *this;
    }
    TreeDat& Count(std::uint32_t n) { return n < 0xFFFF ? W(static_cast<std::uint16_t>(n)) : W(0xFFFF).D(n); }
    TreeDat& Text(const std::string& s) {
        if (s.size() < 0xFF) {
            m_b += static_cast<char>(s.size());
        } else {
            m_b += '\xFF';
            W(static_cast<std::uint16_t>(s.size()));
        }
        return Raw(s);
    }
    // Stored as UTF-16LE; utf16 holds the code units' bytes.
    TreeDat& WideText(const std::string& utf16) {
        m_b += '\xFF';
        W(0xFFFE);
        m_b += static_cast<char>(utf16.size() / 2);
        return Raw(utf16);
    }
    TreeDat& NewClass(const std::string& name, std::uint16_t schema = 1) {
        return W(0xFFFF).W(schema).W(static_cast<std::uint16_t>(name.size())).Raw(name);
    }
    TreeDat& OfClass(std::uint16_t index) { return W(static_cast<std::uint16_t>(0x8000 | index)); }
    TreeDat& TreeFields(const std::string& text) {
        Text(text);
        for (int i = 0; i < 7; ++i) W(static_cast<std::uint16_t>(i));
        return *this;
    }
    TreeDat& HostFields(const Host& h) {
        Text(h.name).Text(h.host).Text(h.user).Text(CuteFtpScrambled(h.password));
        Text(h.remote).Text(h.local).Text(h.comment);
        for (int i = 0; i < 13; ++i) W(i == 4 ? h.port : static_cast<std::uint16_t>(0x1111 * (i % 3)));
        return *this;
    }
    const std::string& bytes() const { return m_b; }

private:
    std::string m_b;
};

// The usual file: one tree entry, then three hosts. Index 1 is the class
// TreeItem, 2 its object, 3 the class CHostRec, 4 to 6 the hosts.
TreeDat ThreeHosts() {
    TreeDat t;
    t.Count(1).NewClass("TreeItem").TreeFields("Root");
    t.Count(3).NewClass("CHostRec").HostFields({"Anon", "ftp.a.org", "anonymous", "", "/pub", "", "", 21});
    t.OfClass(3).HostFields({"Empty user", "ftp.b.org", "", "ignored", "", "", "", 2121});
    t.OfClass(3).HostFields({"Bob's", "ftp.c.org", "bob", "s3cr\xE9t", "/home/bob", "/tmp/dl", "Bob's site", 40000});
    return t;
}

std::vector<SiteRecord> Read(const std::string& bytes) {
    CArchive ar(CArchive::load, bytes, "tree.dat");
    return ReadTreeDatSites(ar);
}

// The fault a malformed file gives, or none.
std::optional<CArchiveException::Cause> Fault(const std::string& bytes) {
    try {
        Read(bytes);
    } catch (const CArchiveException& e) {
        EXPECT_EQ(std::string(e.m_strFileName), "tree.dat");
        return e.m_cause;
    }
    return std::nullopt;
}

// ---- WS_FTP ----

TEST(WsFtpPasswords, PairsFromTheStartEachLessItsPosition) {
    struct Case {
        std::string stored;
        std::string clear;
    };
    const Case cases[] = {
        {WsFtpStored("secret"), "secret"},
        {"48666E6F73255D767A756E2C", "Hello World!"},  // a published sample of the form
        {WsFtpStored("x"), "x"},
        {"", ""},
        {"4242", "BA"},                          // 0x42 - 0, 0x42 - 1
        {"6e6F", "nn"},                          // either case of digit
        {"42" "5", "B\x04"},                     // a single digit at the end is read alone
        {"0042", ""},                            // a code that decodes to 0 ends it
        {"42zz43", "B\xC3\xBF" "A"},             // a pair without digits reads as 0: 0 - 1 is \xFF
        {WsFtpStored("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9"},  // Windows-1252 to UTF-8
        {"4100", "A\xC3\xBF"},                  // wraps: 0 - 1 is 0xFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(DecodeWsFtpPassword(c.stored).str()), Hex(c.clear)) << c.stored;
}

TEST(CuteFtpPasswords, EachCharacterForOneEndingAtACodeOfZero) {
    struct Case {
        std::string stored;
        std::string clear;
    };
    const Case cases[] = {
        {CuteFtpScrambled("secret"), "secret"},
        {"", ""},
        {CuteFtpScrambled("ab") + "\x48" + CuteFtpScrambled("cd"), "ab"},  // 0x48 unscrambles to 0
        {CuteFtpScrambled("\xE9\x80"), "\xC3\xA9\xE2\x82\xAC"},          // Windows-1252 to UTF-8
        {"\x10"s, "\xC3\x88"},                                            // wraps: 0x10 - 0x48 is 0xC8
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(UnscrambleCuteFtpPassword(c.stored).str()), Hex(c.clear)) << Hex(c.stored);
}

class SiteImport : public ::testing::Test {
protected:
    RegistrySandbox m_registry;
};

TEST_F(SiteImport, WsFtpSectionsExceptTheProgramsOwnBecomeSites) {
    struct Case {
        const char* what;
        std::string ini;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"two sites", "[_config_]\nX=1\n[WS_FTP]\nY=2\n[one]\nHOST=a\n[two]\nHOST=b\n", {"one", "two"}},
        {"one site", "[WS_FTP]\n[one]\nHOST=a\n", {"one"}},
        {"only skipped sections", "[_config_]\n[WS_FTP]\n", {}},
        {"empty file", "", {}},
        {"skipped names are exact", "[ws_ftp]\n[_CONFIG_]\n[ WS_FTP ]\n[WS_FTP2]\n", {"ws_ftp", "_CONFIG_", "WS_FTP2"}},
        {"an empty name", "[]\nHOST=a\n[  ]\n[x]\n", {"x"}},
        {"no keys at all", "[bare]\n", {"bare"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const WsFtpSite& s : ReadWsFtpSites(CIniFile(c.ini))) names.push_back(s.name.str());
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST_F(SiteImport, WsFtpKeysTheAnonymousRuleAndPassiveMode) {
    WriteSetting(settings::kEmail, "me@example.org");
    const std::string ini =
        "[anon]\nHOST=ftp.a.org\nUID=anonymous\nPWD=guest@b.org\nPASVMODE=1\n"
        "[capital]\nHOST=ftp.b.org\nUID=Anonymous\nPWD=" + WsFtpStored("pw") + "\nPASVMODE=2\n"
        "[named]\nhost = ftp.c.org \nuid=bob\npwd=" + WsFtpStored("s3cret") +
        "\ndir=\"/pub/x\"\ncomment=Bob's\nlocdir=/tmp/dl\n"
        "[loose]\nPASVMODE= 1 \n";
    struct Case {
        const char* name;
        const char* host;
        const char* login;
        const char* password;  // as the profile holds it in memory
        int anonymous;
        int passive;
    };
    const Case cases[] = {
        {"anon", "ftp.a.org", "anonymous", "guest@b.org", 1, 1},
        {"capital", "ftp.b.org", "Anonymous", "pw", 0, 0},
        {"named", "ftp.c.org", "bob", "s3cret", 0, 0},
        {"loose", "", "", "", 0, 1},
    };
    const std::vector<WsFtpSite> sites = ReadWsFtpSites(CIniFile(ini));
    ASSERT_EQ(sites.size(), std::size(cases));
    for (size_t i = 0; i < sites.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const CConProfile p = ProfileFromWsFtpSite(sites[i]);
        EXPECT_EQ(std::string(p.m_strName), c.name);
        EXPECT_EQ(std::string(p.m_strHost), c.host);
        EXPECT_EQ(std::string(p.m_strLogin), c.login);
        EXPECT_EQ(std::string(p.m_strPassword), c.password);
        EXPECT_EQ(p.m_bAnonLogin, c.anonymous);
        EXPECT_EQ(p.m_bPasvMode, c.passive);
        EXPECT_EQ(p.m_nPort, 21u);
    }
    const CConProfile named = ProfileFromWsFtpSite(sites[2]);
    EXPECT_EQ(std::string(named.m_strInitialPath), "/pub/x");
    EXPECT_EQ(std::string(named.m_strDescription), "Bob's");
    EXPECT_EQ(std::string(named.m_strDownloadPath), "/tmp/dl");
}

TEST_F(SiteImport, WsFtpTextIsWindows1252AndReadWhole) {
    const std::string longFolder = "/" + std::string(600, 'd');
    const std::string ini = "[Caf\xE9 \x80]\nHOST=h\xF6st\nUID=j\xFCrgen\nPWD=" + WsFtpStored("p\xE4ss") +
                            "\nDIR=" + longFolder + "\nCOMMENT=" + std::string(300, 'c') + "\xE9\n";
    const std::vector<WsFtpSite> sites = ReadWsFtpSites(CIniFile(ini));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(Hex(sites[0].name.str()), Hex("Caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(sites[0].host.str(), "h\xC3\xB6st");
    EXPECT_EQ(sites[0].user.str(), "j\xC3\xBCrgen");
    EXPECT_EQ(sites[0].password.str(), "p\xC3\xA4ss");
    EXPECT_EQ(sites[0].remoteFolder.str(), longFolder);
    EXPECT_EQ(sites[0].comment.str(), std::string(300, 'c') + "\xC3\xA9");
}

// ---- CuteFTP ----

TEST_F(SiteImport, TreeDatHostsBecomeProfilesByTheAnonymousRule) {
    WriteSetting(settings::kEmail, "me@example.org");
    const std::vector<SiteRecord> sites = Read(ThreeHosts().bytes());
    ASSERT_EQ(sites.size(), 3u);
    struct Case {
        const char* name;
        const char* login;
        const char* password;
        int anonymous;
        unsigned port;
    };
    const Case cases[] = {
        {"Anon", "anonymous", "me@example.org", 1, 21},
        {"Empty user", "anonymous", "me@example.org", 1, 2121},
        {"Bob's", "bob", "s3cr\xC3\xA9t", 0, 40000},
    };
    for (size_t i = 0; i < sites.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const CConProfile p(sites[i]);
        EXPECT_EQ(std::string(p.m_strName), c.name);
        EXPECT_EQ(std::string(p.m_strLogin), c.login);
        EXPECT_EQ(std::string(p.m_strPassword), c.password);
        EXPECT_EQ(p.m_bAnonLogin, c.anonymous);
        EXPECT_EQ(p.m_nPort, c.port);
    }
    EXPECT_EQ(std::string(sites[2].host), "ftp.c.org");
    EXPECT_EQ(std::string(sites[2].remoteFolder), "/home/bob");
    EXPECT_EQ(std::string(sites[2].localFolder), "/tmp/dl");
    EXPECT_EQ(std::string(sites[2].comment), "Bob's site");
}

TEST_F(SiteImport, TreeDatEntriesThatAreNoHostAreSkippedAndARepeatedRecordComesOnce) {
    TreeDat t;
    // A host record in the first list is no site; index 1 CHostRec, 2 it.
    t.Count(2).NewClass("CHostRec").HostFields({"in list one", "h", "", "", "", "", "", 21}).W(0);
    // Index 3 TreeItem, 4 its object; 5 the host; then a reference to the
    // host (5) and to the tree entry (4), a null, and the 32-bit class tag.
    t.Count(7).NewClass("TreeItem").TreeFields("folder");
    t.OfClass(1).HostFields({"first", "h1", "", "", "", "", "", 21});
    t.W(5).W(4).W(0).W(2);
    t.W(0x7FFF).D(0x80000001).HostFields({"wide tag", "h2", "", "", "", "", "", 21});
    t.Raw("anything after the lists");
    std::vector<std::string> names;
    for (const SiteRecord& s : Read(t.bytes())) names.push_back(s.siteName.str());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "in list one", "wide tag"}));
}

TEST_F(SiteImport, TreeDatTextIsWindows1252OrUtf16) {
    TreeDat t;
    t.Count(0).Count(1).NewClass("CHostRec");
    t.Text("Caf\xE9").WideText("h\0\xF6\0s\0t\0"s).Text("j\xFC" "rgen");
    t.WideText(CuteFtpScrambled("p") + "\0"s + CuteFtpScrambled("\xE4") + "\0"s + "\x3D\xD8\x00\xDE"s);
    t.Text("/\x80").Text("").Text("cut\0here"s);
    for (int i = 0; i < 13; ++i) t.W(21);
    const std::vector<SiteRecord> sites = Read(t.bytes());
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].siteName.str(), "Caf\xC3\xA9");
    EXPECT_EQ(sites[0].host.str(), "h\xC3\xB6st");
    EXPECT_EQ(sites[0].userName.str(), "j\xC3\xBCrgen");
    EXPECT_EQ(Hex(sites[0].password.str()), Hex("p\xC3\xA4\xF0\x9F\x98\x80")) << "beyond one byte stays";
    EXPECT_EQ(sites[0].remoteFolder.str(), "/\xE2\x82\xAC");
    EXPECT_EQ(sites[0].comment.str(), "cut") << "a text ends at its first NUL";
}

TEST_F(SiteImport, MalformedTreeDatFilesGiveTheirFault) {
    using C = CArchiveException;
    auto hostsAfter = [](const std::function<void(TreeDat&)>& classPart) {
        TreeDat t;
        t.Count(0).Count(1);
        classPart(t);
        t.HostFields({"x", "h", "", "", "", "", "", 21});
        return t.bytes();
    };
    struct Case {
        const char* what;
        std::string bytes;
        C::Cause cause;
    };
    const Case cases[] = {
        {"schema 2", hostsAfter([](TreeDat& t) { t.NewClass("CHostRec", 2); }), C::badSchema},
        {"schema 0", hostsAfter([](TreeDat& t) { t.NewClass("TreeItem", 0); }), C::badSchema},
        {"an unknown class", hostsAfter([](TreeDat& t) { t.NewClass("CFtpSite"); }), C::badClass},
        {"a class name in other case", hostsAfter([](TreeDat& t) { t.NewClass("chostrec"); }), C::badClass},
        {"a class of the program, not of the file", hostsAfter([](TreeDat& t) { t.NewClass("CObject"); }),
         C::badClass},
        {"a class name of 64", hostsAfter([](TreeDat& t) { t.NewClass(std::string(64, 'C')); }), C::badClass},
        {"a class index out of range", hostsAfter([](TreeDat& t) { t.OfClass(7); }), C::badIndex},
        {"a class index of 0", hostsAfter([](TreeDat& t) { t.OfClass(0); }), C::badIndex},
        {"a 32-bit class index out of range", hostsAfter([](TreeDat& t) { t.W(0x7FFF).D(0x80001000); }),
         C::badIndex},
        {"a reference to nothing read", TreeDat().Count(0).Count(1).W(9).bytes(), C::badIndex},
        {"a 32-bit reference to nothing", TreeDat().Count(0).Count(1).W(0x7FFF).D(0x12345).bytes(), C::badIndex},
        {"a reference to a class", TreeDat().Count(1).NewClass("TreeItem").TreeFields("t").Count(1).W(1).bytes(),
         C::badIndex},
        {"a class index that names an object",
         TreeDat().Count(1).NewClass("TreeItem").TreeFields("t").Count(1).OfClass(2).bytes(), C::badIndex},
        {"a count of 0xFFFFFFFF", TreeDat().Count(0).W(0xFFFF).D(0xFFFFFFFF).bytes(), C::endOfFile},
        {"a count beyond the file", TreeDat().Count(0x7000).bytes(), C::endOfFile},
        {"a 32-bit text length beyond the file",
         TreeDat().Count(0).Count(1).NewClass("CHostRec").Raw("\xFF\xFF\xFF").D(0xFFFFFFF0).bytes(), C::endOfFile},
        {"an empty file", "", C::endOfFile},
        {"no second list", TreeDat().Count(0).bytes(), C::endOfFile},
    };
    for (const Case& c : cases) {
        const auto fault = Fault(c.bytes);
        ASSERT_TRUE(fault.has_value()) << c.what;
        EXPECT_EQ(*fault, c.cause) << c.what;
    }
}

TEST_F(SiteImport, EveryTruncationOfAGoodFileEndsTooEarly) {
    const std::string whole = ThreeHosts().bytes();
    ASSERT_FALSE(Fault(whole).has_value());
    for (size_t n = 0; n < whole.size(); ++n) {
        const auto fault = Fault(whole.substr(0, n));
        ASSERT_TRUE(fault.has_value()) << n << " of " << whole.size() << " bytes";
        EXPECT_EQ(*fault, CArchiveException::endOfFile) << n;
    }
}

// ---- Saving ----

std::vector<CConProfile> Profiles(const std::vector<std::pair<std::string, std::string>>& nameAndHost) {
    std::vector<CConProfile> out;
    for (const auto& [name, host] : nameAndHost) {
        CConProfile p(name.c_str());
        p.m_strHost = host.c_str();
        out.push_back(p);
    }
    return out;
}

void Store(const char* name, const char* host) {
    CConProfile p(name);
    p.m_strHost = host;
    p.m_strLogin = "keeper";
    p.m_strPassword = "kept secret";
    p.m_bAnonLogin = 0;
    p.m_strDownloadPath = "/home/u/kept";
    ASSERT_TRUE(p.Save());
}

CString StoredHost(const char* name) {
    CConProfile p(name);
    return p.Load() ? p.m_strHost : CString("(none)");
}

TEST_F(SiteImport, AStoredProfileIsReplacedOnlyAfterOneQuestion) {
    Store("Work", "stored.example.org");
    Store("HOME", "home.example.org");
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        std::vector<int> asked;
        const std::string fresh = replace ? "new on Yes" : "new on No";
        std::vector<CConProfile> profiles =
            Profiles({{"work", "new.example.org"}, {fresh, "n.example.org"}, {"home", "h2.example.org"}});
        const ImportTally tally = SaveImportedProfiles(profiles, [&](int stored) {
            asked.push_back(stored);
            return replace;
        });
        EXPECT_EQ(asked, std::vector<int>{2}) << "asked once, with how many";
        EXPECT_EQ(tally.saved, replace ? 3 : 1);
        EXPECT_EQ(tally.kept, replace ? 0 : 2);
        EXPECT_EQ(std::string(StoredHost("Work")), replace ? "new.example.org" : "stored.example.org");
        EXPECT_EQ(std::string(StoredHost(fresh.c_str())), "n.example.org");
        if (!replace) {
            CConProfile kept("Work");
            ASSERT_TRUE(kept.Load());
            EXPECT_EQ(std::string(kept.m_strLogin), "keeper");
            EXPECT_EQ(std::string(kept.m_strPassword), "kept secret");
            EXPECT_EQ(std::string(kept.m_strDownloadPath), "/home/u/kept");
        }
    }
}

TEST_F(SiteImport, NoQuestionWithoutStoredNamesAndRepeatsAndBadNamesAreLeftOut) {
    int asked = 0;
    std::vector<CConProfile> profiles = Profiles({{"one", "1"},
                                                  {"ONE", "repeat"},
                                                  {"back\\slash", "bad"},
                                                  {"", "bad"},
                                                  {std::string(256, 'n'), "bad"},
                                                  {"tab\there", "bad"},
                                                  {"two", "2"}});
    const ImportTally tally = SaveImportedProfiles(profiles, [&](int) {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(tally.saved, 2);
    EXPECT_EQ(tally.kept, 1) << "the repeated name";
    EXPECT_EQ(std::string(StoredHost("one")), "1");
    EXPECT_EQ(std::string(StoredHost("two")), "2");
    EXPECT_EQ(std::string(StoredHost("back\\slash")), "(none)");
}

TEST_F(SiteImport, AFailingSaveIsNotCountedAndAStoreClosedMidwayStillSavesEverySite) {
    struct Case {
        const char* what;
        std::function<bool(const char* op, LPCTSTR name)> hook;
        int saved;
    };
    int hostWrites = 0;
    const Case cases[] = {
        {"the second site's host refused",
         [&](const char*, LPCTSTR name) { return name && name == "Host"s && ++hostWrites == 2; }, 2},
        {"the store closed at the second site",
         [&](const char*, LPCTSTR name) {
             if (name && name == "Host"s && ++hostWrites == 2) RegCloseStore();
             return false;
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        hostWrites = 0;
        std::vector<CConProfile> profiles = Profiles({{"a", "a.org"}, {"b", "b.org"}, {"c", "c.org"}});
        RegSetWriteFailureHook([&](const char* op, HKEY, LPCTSTR name) { return c.hook(op, name); });
        const ImportTally tally = SaveImportedProfiles(profiles, nullptr);
        RegSetWriteFailureHook({});
        EXPECT_EQ(tally.saved, c.saved);
        EXPECT_EQ(tally.kept, 0);
        EXPECT_EQ(std::string(StoredHost("a")), "a.org");
        EXPECT_EQ(std::string(StoredHost("b")), c.saved == 3 ? "b.org" : "");
        EXPECT_EQ(std::string(StoredHost("c")), "c.org");
    }
}

TEST_F(SiteImport, ImportingTheSameFileTwiceSavesTheSameProfilesOnYes) {
    const CIniFile ini("[WS_FTP]\n[a]\nHOST=a.org\n[b]\nHOST=b.org\n"s);
    auto import = [&](std::vector<int>& asked) {
        std::vector<CConProfile> profiles;
        for (const WsFtpSite& s : ReadWsFtpSites(ini)) profiles.push_back(ProfileFromWsFtpSite(s));
        return SaveImportedProfiles(profiles, [&](int stored) {
            asked.push_back(stored);
            return true;
        });
    };
    std::vector<int> first, second;
    EXPECT_EQ(import(first).saved, 2);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(import(second).saved, 2);
    EXPECT_EQ(second, std::vector<int>{2});
    EXPECT_EQ(std::string(StoredHost("b")), "b.org");
}

}  // namespace

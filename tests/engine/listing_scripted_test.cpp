// Listings fetched from the scripted server and read back from the listing
// file by the listing-line parser, as the folder reads them: VMS times to
// the hundredth of a second, and SVR4 sizes of ten digits on lines without
// a group column.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datetime.h"
#include "file.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "log_helpers.h"
#include "msgbox.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "sync.h"
#include "test_text.h"

namespace {

// A session that logs in, changes to the folder and lists it.
FtpScript ListingScript(const std::string& systReply, const std::string& cwdArg, const std::string& data) {
    // The steps are matched in the order they are chained. USER is answered with 230, which
    // completes the login, so the password given in ListFolder has no step here.
    FtpScript script;
    script.connection().send("220 Hi\r\n").expect("USER a").send("230 In\r\n");
    script.expect("SYST").send("215 " + systReply + "\r\n");
    script.expect("CWD " + cwdArg).send("250 Here\r\n");
    script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("LIST").send("150 Here it comes\r\n").dataSend(data).send("226 Done\r\n");
    return script.silent();
}

std::string DateText(const COleDateTime& d) {
    // Null and invalid dates share one text here. A column without seconds prints them as 00, so
    // 09:05 must read 09:05:00.
    if (d.GetStatus() != COleDateTime::valid) return "not valid";
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(),
             d.GetMinute(), d.GetSecond());
    return buf;
}

struct Expected {
    const char* name;
    bool folder;
    unsigned long long size;
    const char* date;
    const char* owner;
    const char* group;
};

// The socket is given m_stop at construction, so the event is created before it and closed after
// it. A test calls ListFolder first, because ParseListingFile starts from the server type that
// session left in the socket, and ends with Finish.
class ScriptedListings : public ::testing::Test {
protected:
    void SetUp() override {
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
        ASSERT_TRUE(m_sock->Create());
        // A box is recorded and answered with OK, so no test waits for a user, and Finish demands
        // that none came up. The handler holds this, so TearDown removes it before the fixture
        // goes.
        SetEngineMessageBoxHandler([this](const CString& text, UINT) {
            m_boxes.push_back(text.str());
            return ENGINE_IDOK;
        });
    }
    void TearDown() override {
        SetEngineMessageBoxHandler(nullptr);
        // Finish has usually emptied the pointer already; this covers a test that ends early,
        // since the socket must go before its event is closed.
        m_sock.reset();
        CloseHandle(m_stop);
        DrainLog();
    }

    // Logs in, changes to the folder and writes its listing file; the
    // file's bytes.
    std::string ListFolder(const ScriptedFtpd& server, const char* folder) {
        // These are EXPECT checks because ASSERT returns without a value and cannot stand in a
        // function that returns a string. After a failed step the next one still runs.
        EXPECT_TRUE(m_sock->ConnectToHost("127.0.0.1", server.port()));
        EXPECT_TRUE(m_sock->Login("a", "b"));
        EXPECT_TRUE(m_sock->ChangeDir(folder));
        const auto path = m_sandbox.file("listing");
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        EXPECT_TRUE(m_sock->ListToFile(&file));
        file.Close();
        return ReadWholeFile(path);
    }

    // The entries of a listing file (the SYST line, an empty line, the LIST
    // data), its lines cut at CR LF and parsed in order with one type.
    std::vector<std::unique_ptr<CFTPItem>> ParseListingFile(const std::string& text, const char* folder) {
        // The first empty line ends the SYST header. The VMS data has empty lines of its own,
        // which lie further on and go to the parser.
        const size_t start = text.find("\r\n\r\n");
        EXPECT_NE(start, std::string::npos) << "no SYST line and empty line";
        int type = m_sock->m_nServerType;
        std::vector<std::unique_ptr<CFTPItem>> entries;
        std::string_view rest = std::string_view(text).substr(start + 4);
        while (!rest.empty()) {
            const size_t end = rest.find("\r\n");
            auto entry = std::make_unique<CFTPItem>(&type, std::string_view(folder), rest.substr(0, end), nullptr);
            // Headings, empty lines and totals give an entry without a name and are dropped: the
            // seven lines of the VMS data leave three entries.
            if (!entry->GetName().IsEmpty()) entries.push_back(std::move(entry));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        }
        EXPECT_EQ(type, m_sock->m_nServerType) << "the listing keeps its form";
        return entries;
    }

    void ExpectEntries(const std::vector<std::unique_ptr<CFTPItem>>& entries, const std::vector<Expected>& expected,
                       const char* folder) {
        // The loop indexes both lists by i, so unequal lengths must stop here. ASSERT leaves just
        // this helper, and the test goes on to Finish.
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const CFTPItem& e = *entries[i];
            const Expected& x = expected[i];
            SCOPED_TRACE(x.name);
            EXPECT_EQ(e.GetName().str(), x.name);
            EXPECT_EQ(e.GetFullPath().str(), std::string(folder) + x.name);
            EXPECT_EQ(e.IsFolder(), x.folder ? TRUE : FALSE);
            EXPECT_EQ(e.GetSize(), x.size);
            EXPECT_EQ(DateText(e.GetDate()), x.date);
            EXPECT_EQ(e.GetOwner().str(), x.owner);
            EXPECT_EQ(e.GetGroup().str(), x.group);
        }
    }

    void Finish(const ScriptedFtpd& server) {
        // Destroying the socket closes the connection, which the server reports as client-closed.
        // Waiting for that first means the mismatches are read after the session is over.
        m_sock.reset();
        EXPECT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_TRUE(server.mismatches().empty());
        EXPECT_TRUE(m_boxes.empty());
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    HANDLE m_stop = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
    std::vector<std::string> m_boxes;
};

TEST_F(ScriptedListings, AVmsTimeToTheHundredthKeepsTheDate) {
    // The size is the first block count times 450: 4/6 gives 1800 and the 6 plays no part.
    // SUB.DIR;1 loses both its version and .DIR and becomes the folder SUB with size 0.
    const std::string data =
        "Directory DISK$USER:[PUB]\r\n"
        "\r\n"
        "NOTES.TXT;1          4/6      29-JAN-1996 10:30:13.64  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
        "README.TXT;2        12/12      2-FEB-1996 09:05        [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
        "SUB.DIR;1            1/3      13-MAR-1996 11:05:30     [SYSTEM]       (RWE,RWE,RE,RE)\r\n"
        "\r\n"
        "Total of 3 files, 17/21 blocks.\r\n";
    ScriptedFtpd server(ListingScript("VMS MultiNet V5.5", "[PUB]", data));
    const std::string listing = ListFolder(server, "/PUB/");
    EXPECT_EQ(m_sock->m_nServerType, SERVER_VMS_MULTINET);
    ExpectEntries(ParseListingFile(listing, "/PUB/"),
                  {
                      {"NOTES.TXT", false, 4 * 450, "1996-01-29 10:30:13", "[GROUP,OWNER]", ""},
                      {"README.TXT", false, 12 * 450, "1996-02-02 09:05:00", "[GROUP,OWNER]", ""},
                      {"SUB", true, 0, "1996-03-13 11:05:30", "[SYSTEM]", ""},
                  },
                  "/PUB/");
    Finish(server);
}

TEST_F(ScriptedListings, AnSvr4FileOfFiveGibWithoutAGroupKeepsItsSize) {
    // The first file has one name column, which must become the owner and leave the group empty.
    // In longgroup12345 the name has run into the size and is cut to longgroup and 12345.
    const std::string data =
        "total 10485790\r\n"
        "-rw-r--r--    1 1043              5368709120 Dec 11 00:22 big.iso\r\n"
        "-rw-r--r--    1 owner    longgroup12345 Jan 29 03:26 file.dat\r\n"
        "-rw-r--r--    1 ftp      ftp      6442450944 Mar 12  2020 bigger.iso\r\n"
        "drwxr-xr-x    2 root     other        512 Mar 12  2020 pub\r\n";
    ScriptedFtpd server(ListingScript("UNIX Type: L8 Version: SVR4", "/pub/", data));
    const std::string listing = ListFolder(server, "/pub/");
    EXPECT_EQ(m_sock->m_nServerType, SERVER_UNIX_SVR4);
    // Dates without a year depend on the clock, so zone and time are fixed before the parsing. In
    // June 2024 a Dec 11 still lies ahead and becomes 2023, while Jan 29 stays in 2024.
    ScopedTimeEnv tz("TZ", "UTC");
    SetCurrentTimeForTesting(1718452800);  // 15 June 2024, 12:00
    ExpectEntries(ParseListingFile(listing, "/pub/"),
                  {
                      {"big.iso", false, 5368709120ull, "2023-12-11 00:22:00", "1043", ""},
                      {"file.dat", false, 12345, "2024-01-29 03:26:00", "owner", "longgroup"},
                      {"bigger.iso", false, 6442450944ull, "2020-03-12 00:00:00", "ftp", "ftp"},
                      {"pub", true, 512, "2020-03-12 00:00:00", "root", "other"},
                  },
                  "/pub/");
    Finish(server);
}

}  // namespace

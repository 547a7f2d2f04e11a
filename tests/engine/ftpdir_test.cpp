// The remote folder: path key and name, the listing's drop rules and its
// description file, description lines, the folder-cache record, listing
// against pyftpdlib and the scripted server, the description loader's limit
// and re-listing while other threads read the entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "log_helpers.h"
#include "main_window_thread.h"
#include "mainwnd.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "siteconn.h"
#include "stringlists.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both fixtures that parse listings install this list in the global g_descFileNames before each
// test. Its order gives no precedence: "index" stands first here, yet "00-index.txt" wins when the
// listing names it later.
const CRegStringList::Entries kDescNames = {"index", "index.txt", "00-index.txt", "00_index.txt", "00index"};

// Builds one row in the style of "ls -l", without a line end, so callers choose LF or CR LF
// themselves. UnixLine("a.txt") gives "-rw-r--r-- 1 u g 3 Mar 12  2020 a.txt". The kind is the
// first character: '-' for a file, 'd' for a folder, 'l' for a link. The name goes in raw, which
// lets a test pass "ln -> a.txt" or a name holding an LF.
std::string UnixLine(const std::string& name, ULONGLONG size = 3, char kind = '-') {
    return std::string(1, kind) + "rw-r--r-- 1 u g " + std::to_string(size) + " Mar 12  2020 " + name;
}

// Keeps the order of the list and copies the texts, so the result stays valid after the list is
// gone.
std::vector<std::string> Names(const CFTPEntries& entries) {
    std::vector<std::string> names;
    for (const CFTPItem* item : entries.m_items) names.push_back(item->GetName().str());
    return names;
}

// --- Path key and name --------------------------------------------------------

TEST(FolderPath, KeyAndNameFromThePath) {
    // The key ends in a slash, added only when the path has no separator at its end; the name is
    // the last part without it. Separators are not converted: "C:\data\old" gets a "/" appended,
    // while its name is still cut at the last backslash. A bare root has no last part, so the
    // separator itself becomes the name, also behind a device as in "DEV:/".
    const struct {
        const char* path;
        const char* key;
        const char* name;
    } cases[] = {
        {"/pub/tools", "/pub/tools/", "tools"},
        {"/pub/tools/", "/pub/tools/", "tools"},
        {"DEV:/users/x/", "DEV:/users/x/", "x"},
        {"DEV:/a/b", "DEV:/a/b/", "b"},
        {"/", "/", "/"},
        {"\\", "\\", "\\"},
        {"DEV:/", "DEV:/", "/"},
        {"C:\\data\\old", "C:\\data\\old/", "old"},
        // A colon after a "/" belongs to the UNIX path.
        {"/pub/2020:backup/", "/pub/2020:backup/", "2020:backup"},
        {"/a:b/c:d", "/a:b/c:d/", "c:d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFTPDir dir(nullptr, c.path);
        EXPECT_EQ(dir.GetPath(), c.key);
        EXPECT_EQ(dir.GetName(), c.name);
        EXPECT_TRUE(dir.m_bNotListed);
        EXPECT_FALSE(dir.m_bListing);
        // A folder that was never listed already has an empty entry list, so callers can use
        // GetEntries() without a null check.
        EXPECT_TRUE(dir.GetEntries()->m_items.empty());
    }
    CFTPDir dir(nullptr, "/x/");
    // A later SetPath replaces key and name together and adds the closing slash just as the
    // constructor does.
    dir.SetPath("DEV:/home/me");
    EXPECT_EQ(dir.GetPath(), "DEV:/home/me/") << "SetPath splits no device";
    EXPECT_EQ(dir.GetName(), "me");
}

// --- Listing lines --------------------------------------------------------------

class FolderLines : public ::testing::Test {
protected:
    void SetUp() override { g_descFileNames.Replace(kDescNames); }
    RegistrySandbox m_registry;
    CFTPDir m_dir{nullptr, "/pub/"};
};

// AddListingLine returns whether the row became an entry, and a dropped row leaves the list as it
// was. "." and ".." go whatever m_bHideDots says; other names with a leading dot go only when it
// is set. "000000" is dropped for the VMS types alone, so a UNIX file of that name stays.
TEST_F(FolderLines, DropRules) {
    const struct {
        std::string line;
        int type;
        BOOL hideDots;
        BOOL kept;
    } cases[] = {
        {UnixLine("a.txt"), SERVER_UNIX_SVR4, FALSE, TRUE},
        {UnixLine("."), SERVER_UNIX_SVR4, FALSE, FALSE},
        {UnixLine(".."), SERVER_UNIX_SVR4, FALSE, FALSE},
        {UnixLine(".profile"), SERVER_UNIX_SVR4, FALSE, TRUE},
        {UnixLine(".profile"), SERVER_UNIX_SVR4, TRUE, FALSE},
        {UnixLine("."), SERVER_UNIX_SVR4, TRUE, FALSE},
        {UnixLine("a.txt"), SERVER_UNIX_SVR4, TRUE, TRUE},
        {UnixLine("000000"), SERVER_UNIX_SVR4, FALSE, TRUE},
        {"000000.DIR;1  1  13-MAR-1996 11:05:30  [SYSTEM]  (RWE,RWE,RE,RE)", SERVER_VMS_MULTINET, FALSE, FALSE},
        {"000000.DIR;1\t3\t13-MAR-1996 [SYSTEM] (RWE,RWE,RE,RE)", SERVER_VMS_VAX, FALSE, FALSE},
        {"PUB.DIR;1  1  13-MAR-1996 11:05:30  [SYSTEM]  (RWE,RWE,RE,RE)", SERVER_VMS_MULTINET, FALSE, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        m_dir.m_bHideDots = c.hideDots;
        CFTPEntries entries;
        // The method takes the server type through a pointer, so each case hands it a fresh local
        // and no case can pass a changed type on to the next.
        int type = c.type;
        EXPECT_EQ(m_dir.AddListingLine(entries, c.line, &type), c.kept);
        ASSERT_EQ(entries.m_items.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            // The entry must point back at the folder that parsed it, because its full path is
            // built from that folder's path.
            EXPECT_EQ(entries.m_items[0]->GetFolder(), &m_dir);
            EXPECT_TRUE(entries.m_items[0]->GetFullPath().str().starts_with("/pub/"));
        }
    }
}

// AddListingLine tracks the description file while rows arrive, and each later match replaces
// m_pDescEntry. With "index" and then "00-index.txt" the entry ends on the second. Whole names are
// compared, so "index.html" and "myindex" do not match, and the entry keeps the spelling of the
// listing, as "INDEX" shows.
TEST_F(FolderLines, TheLastDescriptionFileNameOfTheListingWinsWithoutCase) {
    const struct {
        std::vector<std::string> names;
        const char* desc;  // "" for none
    } cases[] = {
        {{"a", "index", "b", "00-index.txt", "c"}, "00-index.txt"},
        {{"00-index.txt", "index"}, "index"},
        {{"INDEX", "readme"}, "INDEX"},
        {{"Index.Txt"}, "Index.Txt"},
        {{"index.html", "myindex", "a"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        CFTPEntries entries;
        int type = SERVER_UNIX_SVR4;
        for (const auto& n : c.names) m_dir.AddListingLine(entries, UnixLine(n), &type);
        ASSERT_EQ(entries.m_items.size(), c.names.size());
        if (*c.desc) {
            ASSERT_NE(entries.m_pDescEntry, nullptr);
            EXPECT_EQ(entries.m_pDescEntry->GetName(), c.desc);
        } else {
            EXPECT_EQ(entries.m_pDescEntry, nullptr);
        }
    }
}

TEST_F(FolderLines, FindFileEntryGivesFilesOnly) {
    // The lookup works on the list the folder has published, so the rows are collected in a
    // separate list first and handed over with SetEntries. The shared pointer kept here allows
    // comparing the found entries by address afterwards.
    auto entries = std::make_shared<CFTPEntries>();
    int type = SERVER_UNIX_SVR4;
    // The folder row takes index 0, which puts "a.txt" at 1 and "A.TXT" at 2 in the checks below.
    m_dir.AddListingLine(*entries, UnixLine("sub", 4096, 'd'), &type);
    m_dir.AddListingLine(*entries, UnixLine("a.txt"), &type);
    m_dir.AddListingLine(*entries, UnixLine("A.TXT"), &type);
    m_dir.SetEntries(entries);
    EXPECT_EQ(m_dir.FindFileEntry("sub"), nullptr);
    ASSERT_NE(m_dir.FindFileEntry("a.txt"), nullptr);
    EXPECT_EQ(m_dir.FindFileEntry("a.txt"), entries->m_items[1]);
    EXPECT_EQ(m_dir.FindFileEntry("A.TXT"), entries->m_items[2]) << "names compare with case";
    EXPECT_EQ(m_dir.FindFileEntry("b.txt"), nullptr);
}

// --- Description lines --------------------------------------------------------

TEST(DescriptionLines, Split) {
    // The name ends at the first blank or tab. One closing "/" is taken off and then one closing
    // ":", in that order: "dir:/" becomes "dir", but "dir/:" keeps its slash. A date and a size
    // ahead of the text are skipped in either order. A tab inside the text ends it, so "First
    // part\tcut here" gives "First part". A line with nothing after the name is refused, whereas a
    // name followed only by a date or number is accepted with an empty description.
    const struct {
        const char* line;
        BOOL ok;
        const char* name;
        const char* desc;
    } cases[] = {
        {"file.zip 1999-12-31 1234 Two words", TRUE, "file.zip", "Two words"},
        {"file.zip 1234 1999-12-31 Two words", TRUE, "file.zip", "Two words"},
        {"file.zip Two words", TRUE, "file.zip", "Two words"},
        {"folder/ Sub folder", TRUE, "folder", "Sub folder"},
        {"name: Colon", TRUE, "name", "Colon"},
        {"dir:/ Both", TRUE, "dir", "Both"},
        {"dir/: Colon only", TRUE, "dir/", "Colon only"},
        {"file.zip 1999-12-31", TRUE, "file.zip", ""},
        {"file.zip   1999-12-31  \r", TRUE, "file.zip", ""},
        {"file.zip 4711", TRUE, "file.zip", ""},
        {"file.zip Big 12 fat file", TRUE, "file.zip", "fat file"},
        {"file.zip Word", TRUE, "file.zip", "Word"},
        {"   indented\tTab then text  \r", TRUE, "indented", "Tab then text"},
        {"file.zip First part\tcut here", TRUE, "file.zip", "First part"},
        {"file.zip 12 34 text", TRUE, "file.zip", "34 text"},
        {"nameonly", FALSE, "", ""},
        {"nameonly\r", FALSE, "", ""},
        {"", FALSE, "", ""},
        {"   ", FALSE, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both outputs start with a marker text, so an accepted line that left one unset would
        // show. This matters for "file.zip 4711", where the description has to be written as
        // empty. After a refused line the outputs are not checked, so callers should not rely on
        // them then.
        CString name = "before", desc = "before";
        EXPECT_EQ(ParseDescriptionLine(c.line, name, desc), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(desc, c.desc);
        }
    }
}

TEST(DescriptionLines, TheFileIsCutAtLfAndCommentsSkipped) {
    // One text covers the cases of the line reader: a CR LF end, an empty line, indentation before
    // a name and before "**", a word without description, a repeated name and a last line that has
    // no LF.
    const std::string text =
        "** header comment\n"
        "a.txt First\r\n"
        "\n"
        "   b.txt  Second\n"
        "  ** indented comment\n"
        "nothing\n"
        "a.txt Later wins\n"
        "c.txt Last without LF";
    std::vector<std::pair<std::string, std::string>> got;
    // The callback runs in file order and gets "a.txt" twice. The reader does not merge repeated
    // names; a caller that simply assigns each description ends up with the later one.
    ReadDescriptionText(text, [&](const CString& n, const CString& d) { got.emplace_back(n.str(), d.str()); });
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "First"},
                                                                     {"b.txt", "Second"},
                                                                     {"a.txt", "Later wins"},
                                                                     {"c.txt", "Last without LF"}}));
    // The first block is filled exactly: 5 bytes plus 1019 make 1024, so "yz" starts the second.
    // From the first block only "ab" remains, because "cd" and the x's follow its NUL. The
    // explicit length 5 is needed, since std::string would otherwise stop at the NUL in the
    // literal.
    EXPECT_EQ(TextFromBlocks(std::string("ab\0cd", 5) + std::string(1019, 'x') + "yz"),
              "ab" + std::string("yz")) << "each 1024-byte block ends at its first NUL";
}

// --- Folder-cache record --------------------------------------------------------

class FolderRecord : public FolderLines {};

TEST_F(FolderRecord, AnEmptyFolderIsByteExact) {
    CFTPDir dir(nullptr, "/pub/tools");
    CArchive ar(CArchive::store);
    dir.Serialize(ar);
    // The 24 bytes are a two-byte entry count of 0, "tools" behind its length byte (6),
    // "/pub/tools/" behind its length byte 0x0b (12), and m_bNotListed as four bytes with the low
    // byte first. That last value is 1, because this folder was never listed.
    EXPECT_EQ(ar.StoredBytes(), std::string("\x00\x00" "\x05tools" "\x0b/pub/tools/" "\x01\x00\x00\x00", 24));
}

// The stored record is first compared byte by byte with one composed by hand, then loaded into a
// new folder. The first half pins the format that existing records depend on, the second the state
// that loading has to rebuild.
TEST_F(FolderRecord, EntriesGoFirstAsObjectsAndComeBackOwnedByTheFolder) {
    CFTPDir dir(nullptr, "/pub/");
    auto entries = std::make_shared<CFTPEntries>();
    int type = SERVER_UNIX_SVR4;
    dir.AddListingLine(*entries, UnixLine("a.txt", 3), &type);
    dir.AddListingLine(*entries, UnixLine("sub", 4096, 'd'), &type);
    entries->m_items[0]->SetDescription("Alpha");
    dir.SetEntries(entries);
    // SetEntries alone does not mark the folder as listed here, so the flag is cleared by hand. It
    // is the source of the four zero bytes that close the expected record.
    dir.m_bNotListed = FALSE;
    CArchive ar(CArchive::store);
    dir.Serialize(ar);

    // The entries as the class library's object list writes them.
    CArchive items(CArchive::store);
    // Count and both objects go through one archive, because MFC writes the class information with
    // the first object of a class and only refers back to it for the next. Two separate archives
    // would give different bytes for the second entry.
    items << WORD(2);
    items.WriteObject(entries->m_items[0]);
    items.WriteObject(entries->m_items[1]);
    // The tail is 14 bytes: 4 for "pub" with its length, 6 for "/pub/" with its length and 4 for
    // the cleared flag. The explicit size keeps the trailing NULs in the string.
    const std::string expected = items.StoredBytes() + std::string("\x03pub" "\x05/pub/" "\x00\x00\x00\x00", 14);
    ASSERT_EQ(ar.StoredBytes(), expected);

    // CreateObject returns a plain CObject pointer that the caller has to delete, so the
    // unique_ptr takes it over at once.
    auto loaded = std::unique_ptr<CFTPDir>(static_cast<CFTPDir*>(RUNTIME_CLASS(CFTPDir)->CreateObject()));
    CArchive in(CArchive::load, ar.StoredBytes());
    loaded->Serialize(in);
    // Loading has to consume exactly what storing wrote; a leftover byte would shift whatever
    // follows in the same archive.
    EXPECT_EQ(in.BytesLeft(), 0u);
    EXPECT_EQ(loaded->GetPath(), "/pub/");
    EXPECT_EQ(loaded->GetName(), "pub");
    EXPECT_FALSE(loaded->m_bNotListed);
    EXPECT_EQ(loaded->m_pSession, nullptr);
    const auto back = loaded->GetEntries();
    ASSERT_EQ(Names(*back), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(back->m_items[0]->GetDescription(), "Alpha");
    // The back pointer is not the stored folder's: each loaded entry must name the folder it was
    // loaded into, or its full path would be built from the wrong object.
    EXPECT_EQ(back->m_items[0]->GetFolder(), loaded.get());
    EXPECT_EQ(back->m_items[1]->GetFolder(), loaded.get());
    EXPECT_TRUE(back->m_items[1]->IsFolder());
    EXPECT_EQ(back->m_pDescEntry, nullptr) << "no description entry is stored";
}

TEST_F(FolderRecord, EveryTruncationFailsCleanly) {
    CFTPDir dir(nullptr, "/pub/");
    auto entries = std::make_shared<CFTPEntries>();
    int type = SERVER_UNIX_SVR4;
    dir.AddListingLine(*entries, UnixLine("a.txt", 3), &type);
    dir.AddListingLine(*entries, UnixLine("b.txt", 5), &type);
    dir.SetEntries(entries);
    CArchive ar(CArchive::store);
    dir.Serialize(ar);
    const std::string bytes = ar.StoredBytes();
    // The loop runs over each proper prefix, from no bytes at all to all but the last one, and
    // leaves out the complete record. Each length gets a new folder, so nothing from an earlier
    // attempt can hide a failure.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        auto loaded = std::unique_ptr<CFTPDir>(static_cast<CFTPDir*>(RUNTIME_CLASS(CFTPDir)->CreateObject()));
        CArchive in(CArchive::load, std::string_view(bytes).substr(0, n));
        EXPECT_THROW(loaded->Serialize(in), CArchiveException);
        // This holds even for the longest prefix, where both entries were read and only the last
        // byte of the flag is missing. The loader may therefore publish its list only once the
        // whole record has been read.
        EXPECT_TRUE(loaded->GetEntries()->m_items.empty()) << "nothing half-loaded is kept";
    }
}

// --- Against real servers --------------------------------------------------------

// The main window: records the folder messages.
class MainWindow {
public:
    // Each match adds 1, since the comparison is the whole right side of the "+=". Folders are
    // told apart by address alone, so a new folder placed where a deleted one was inherits its
    // count. Tests that make several folders keep them alive or compare with an earlier count.
    int Count(UINT message, CFTPDir* dir) const {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const auto& [m, l] : m_got) n += m == message && l == reinterpret_cast<LPARAM>(dir);
        return n;
    }
    // Runs on the window's thread while it handles WM_FOLDERLISTED.
    std::function<void(CFTPDir*)> onListed;

private:
    // The window's thread appends to m_got while the test thread counts; the lock covers both. It
    // is mutable so that Count can stay const.
    mutable std::mutex m_lock;
    std::vector<std::pair<UINT, LPARAM>> m_got;
    // Keep this the last member. Its thread can call the lambda as soon as it exists, so the lock,
    // the list and onListed must be constructed before it and destroyed after it.
    MainWindowThread m_window{[this](UINT m, WPARAM, LPARAM l) {
        if (m != WM_FOLDERLISTED && m != WM_DESCRIPTIONSLOADED) return;
        // The callback runs before the message is recorded and outside the lock. A test that sees
        // the count rise knows that the callback has finished, and the callback itself may call
        // Count without a deadlock.
        if (m == WM_FOLDERLISTED && onListed) onListed(reinterpret_cast<CFTPDir*>(l));
        std::lock_guard<std::mutex> guard(m_lock);
        m_got.emplace_back(m, l);
    }};
};

// Retrievals the description loader asks for, run on the control connection
// by the thread that owns it, as the connection thread runs command 3.
class Retrievals {
public:
    // The returned function holds a pointer to this object, so the object must outlive each folder
    // that was given it. The function runs on the loader's thread and only queues the request; the
    // transfer happens later in Serve.
    DescriptionFetch Fetch() {
        return [this](const CString& path, std::shared_ptr<CRetrieval> retrieval) {
            ++m_calls;
            // The handle is copied out first, because the order in which call arguments are
            // evaluated is not fixed: the move in the same call could empty the pointer before
            // "done" is read from it.
            HANDLE done = retrieval->done;
            return m_queue.Post(3, nullptr, path, done, std::move(retrieval));
        };
    }
    // Runs what is queued within ms; the retrievals run.
    std::vector<std::shared_ptr<CRetrieval>> Serve(CFTPControlSocket& sock, DWORD ms) {
        // Returns an empty list when nothing is queued within ms, otherwise each retrieval taken
        // in this call, in queue order. It must run on the thread that uses sock, since the
        // transfer goes over that connection.
        std::vector<std::shared_ptr<CRetrieval>> ran;
        if (WaitForSingleObject(m_queue.m_hEvent, ms) != WAIT_OBJECT_0) return ran;
        int command;
        CObject* object;
        CString path;
        HANDLE done;
        std::shared_ptr<void> keep;
        while (m_queue.Take(command, object, path, done, keep)) {
            // The queue carries the retrieval as an untyped shared pointer. The cast back is valid
            // because Fetch is the only place that posts to this queue and it passes a CRetrieval.
            auto r = std::static_pointer_cast<CRetrieval>(keep);
            // The result is stored before the event is set, since the waiting loader may read it
            // as soon as it wakes. The reference held in r keeps file and event alive even if the
            // loader has already let go of its own.
            r->succeeded = sock.RetrieveToFile(&r->file, path, FALSE) != FALSE;
            SetEvent(done);
            ran.push_back(r);
        }
        return ran;
    }
    int Calls() const { return m_calls; }

private:
    CCommandQueue m_queue;
    // Atomic, because loader threads count up while the test thread reads it.
    std::atomic<int> m_calls{0};
};

class FolderListing : public ::testing::Test {
protected:
    // Listing files go to a folder of this test, so TempFiles shows only what the test produced.
    // The log is emptied so that later checks do not find lines of an earlier test. The event
    // resets manually: one signal would stay visible to all sockets that share it.
    void SetUp() override {
        g_descFileNames.Replace(kDescNames);
        SetListingTempDir(m_temp.c_str());
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        // The sockets hold the stop event's handle, so they go before it is closed.
        m_socks.clear();
        SetListingTempDir("");
        CloseHandle(m_stop);
        DrainLog();
    }
    // Sockets live behind unique pointers, so a returned reference stays valid when the vector
    // grows. The checks are EXPECT because ASSERT needs a function that returns void. Scripted
    // servers pass login as false, since their scripts expect no login commands.
    CFTPControlSocket& Connect(std::uint16_t port, bool login = true) {
        m_socks.push_back(std::make_unique<CFTPControlSocket>(m_stop, TRUE));
        CFTPControlSocket& sock = *m_socks.back();
        EXPECT_TRUE(sock.Create());
        EXPECT_TRUE(sock.ConnectToHost("127.0.0.1", port));
        if (login) EXPECT_TRUE(sock.Login("anonymous", "x@y"));
        return sock;
    }
    // The folder has no session; its descriptions are fetched through m_retrievals instead.
    // m_bListing is set as for a listing already under way, so the tests can see LoadListing clear
    // it, on failure too.
    std::unique_ptr<CFTPDir> Folder(const char* path) {
        auto dir = std::make_unique<CFTPDir>(nullptr, path);
        dir->SetFetch(m_retrievals.Fetch());
        dir->m_bListing = TRUE;
        return dir;
    }
    // Sorted because a directory iterator promises no order.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_temp)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits for the loader's message, or for its end when it sends none.
    bool DescriptionsLoaded(CFTPDir& dir) {
        return WaitFor([&] { return m_window.Count(WM_DESCRIPTIONSLOADED, &dir) > 0; }, 10s);
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    // Has to follow m_sandbox, which its initializer uses.
    fs::path m_temp = m_sandbox.makeFolder("temp");
    MainWindow m_window;
    Retrievals m_retrievals;
    HANDLE m_stop = nullptr;
    std::vector<std::unique_ptr<CFTPControlSocket>> m_socks;
};

class PyFolderListing : public FolderListing {
protected:
    PyFtpd m_server{m_sandbox};
    fs::path Remote(const std::string& rel) const { return m_server.root() / rel; }
};

TEST_F(PyFolderListing, ListsFilesFoldersLinksAndLoadsTheDescriptions) {
    WriteWholeFile(Remote("pub/a.txt"), "abc");
    WriteWholeFile(Remote("pub/b.bin"), "0123456789");
    fs::create_directories(Remote("pub/sub"));
    fs::create_directories(Remote("pub/.hidden"));
    fs::create_symlink("a.txt", Remote("pub/ln"));
    fs::create_symlink("sub", Remote("pub/lnd"));
    // The description file mixes forms on purpose: a date and size column with a CR LF end, an
    // indented name, and a folder written with its closing slash.
    WriteWholeFile(Remote("pub/index"), "** descriptions\na.txt 2020-01-01 3 Alpha file\r\n  b.bin Binary\nsub/ Folder\n");
    CFTPControlSocket& sock = Connect(m_server.port());
    auto dir = Folder("/pub");

    dir->LoadListing(&sock);
    EXPECT_FALSE(dir->m_bListing);
    EXPECT_FALSE(dir->m_bNotListed);
    EXPECT_FALSE(dir->m_bSubfoldersAdded);
    EXPECT_EQ(dir->GetPath(), "/pub/");
    // No wait is needed here: the window has handled WM_FOLDERLISTED by the time LoadListing
    // returns. The descriptions come later from the loader, which is why that message is waited
    // for below.
    EXPECT_EQ(m_window.Count(WM_FOLDERLISTED, dir.get()), 1);
    // This snapshot is kept to the end of the test to show that the next listing publishes a new
    // list instead of changing this one.
    const auto entries = dir->GetEntries();
    auto names = Names(*entries);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "b.bin", "index", "ln", "lnd", "sub"}));
    ASSERT_NE(dir->GetDescEntry(), nullptr);
    EXPECT_EQ(dir->GetDescEntry()->GetName(), "index");
    EXPECT_EQ(dir->GetDescEntry()->GetFullPath(), "/pub/index");
    EXPECT_TRUE(dir->FindFileEntry("sub") == nullptr);
    // A link counts as a file for the lookup. Its size of 3 is that of "a.txt", taken over from
    // the entry it points at.
    CFTPItem* ln = dir->FindFileEntry("ln");
    ASSERT_NE(ln, nullptr);
    EXPECT_TRUE(ln->IsLink());
    EXPECT_EQ(ln->GetLinkItem(), dir->FindFileEntry("a.txt")) << "a link to a file of the folder takes it";
    EXPECT_EQ(ln->GetSize(), 3u);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"dirlist.txt"});
    // rfind with position 0 can match only at the start, so this checks that the file begins with
    // the server's SYST reply, ahead of the listing rows.
    EXPECT_EQ(ReadWholeFile(m_temp / "dirlist.txt").rfind("SYST=215 ", 0), 0u);

    // The loader only queues its request and then waits. The test thread owns the connection and
    // has to run the retrieval, or the descriptions would never arrive.
    ASSERT_EQ(m_retrievals.Serve(sock, 10000).size(), 1u);
    ASSERT_TRUE(DescriptionsLoaded(*dir));
    EXPECT_EQ(dir->FindFileEntry("a.txt")->GetDescription(), "Alpha file");
    EXPECT_EQ(dir->FindFileEntry("b.bin")->GetDescription(), "Binary");
    // FindFileEntry skips folders, so "sub" has to be searched for by hand.
    for (const CFTPItem* item : entries->m_items)
        if (item->GetName() == "sub") EXPECT_EQ(item->GetDescription(), "Folder");

    // Hidden names go with "HideDots" at the next listing.
    WriteProfileInt("Settings", "HideDots", 1);
    // Both settings are read anew by the next LoadListing. Of the seven names only ".hidden"
    // starts with a dot, which leaves six.
    WriteProfileInt("Settings", "AutoLoadDesc", 0);
    dir->LoadListing(&sock);
    EXPECT_EQ(dir->GetEntries()->m_items.size(), 6u);
    EXPECT_EQ(m_window.Count(WM_FOLDERLISTED, dir.get()), 2);
    EXPECT_EQ(m_retrievals.Calls(), 1) << "AutoLoadDesc 0 starts no loader";
    EXPECT_EQ(entries->m_items.size(), 7u) << "a snapshot taken before stays whole";
}

// A failed change of folder still ends the listing in the normal way: the flag is cleared and the
// window gets its message, so nothing waits on. The emptied path, together with m_bNotListed still
// being set, tells the failure apart from an empty folder.
TEST_F(PyFolderListing, AFolderThatCannotBeEnteredLosesItsPath) {
    CFTPControlSocket& sock = Connect(m_server.port());
    auto dir = Folder("/nowhere");
    dir->LoadListing(&sock);
    EXPECT_EQ(dir->GetPath(), "");
    EXPECT_FALSE(dir->m_bListing);
    EXPECT_TRUE(dir->m_bNotListed);
    EXPECT_TRUE(dir->GetEntries()->m_items.empty());
    EXPECT_EQ(m_window.Count(WM_FOLDERLISTED, dir.get()), 1);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PyFolderListing, TheDescriptionLimitIsTheListedSize) {
    // The listed size must be below the limit, not equal to it. By default 51200 bytes are refused
    // and 51199 loaded; with a limit of 1 kilobyte 1023 bytes pass; a limit of 0 lets nothing
    // through.
    const struct {
        int autoLoadMax;  // kilobytes; -1: default
        size_t size;
        bool loaded;
    } cases[] = {
        {-1, 50 * 1024, false},
        {-1, 50 * 1024 - 1, true},
        {0, 100, false},
        {1, 1023, true},
    };
    CFTPControlSocket& sock = Connect(m_server.port());
    std::vector<std::unique_ptr<CFTPDir>> dirs;  // each its own address for the messages
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autoLoadMax << " " << c.size);
        // A written limit stays in force for the following cases, so the ones that need the
        // default have to come first in the table.
        if (c.autoLoadMax >= 0) WriteProfileInt("Settings", "AutoLoadMax", c.autoLoadMax);
        std::string text = "a.txt Alpha\n";
        // Blanks fill the file to exactly c.size: the first line has 12 bytes, so 1023 takes 1011
        // blanks. They form a blank last line, which yields no description.
        text += std::string(c.size - text.size(), ' ');
        WriteWholeFile(Remote("d/index.txt"), text);
        WriteWholeFile(Remote("d/a.txt"), "abc");
        const int before = m_retrievals.Calls();
        auto& dir = dirs.emplace_back(Folder("/d"));
        dir->LoadListing(&sock);
        ASSERT_NE(dir->GetDescEntry(), nullptr);
        if (c.loaded) {
            ASSERT_EQ(m_retrievals.Serve(sock, 10000).size(), 1u);
            ASSERT_TRUE(DescriptionsLoaded(*dir));
            EXPECT_EQ(dir->FindFileEntry("a.txt")->GetDescription(), "Alpha");
        } else {
            // Stopping the loader first makes the two checks final, as no request or description
            // can come after it.
            dir->StopDescriptionLoader();
            EXPECT_EQ(m_retrievals.Calls(), before) << "no retrieval asked for";
            EXPECT_EQ(dir->FindFileEntry("a.txt")->GetDescription(), "");
        }
    }
}

TEST_F(PyFolderListing, TwoListingsAtOnceEachReadTheirOwn) {
    for (int i = 0; i < 40; ++i) WriteWholeFile(Remote("one/f" + std::to_string(i)), "1");
    for (int i = 0; i < 40; ++i) WriteWholeFile(Remote("two/g" + std::to_string(i)), "2");
    std::atomic<int> wrong{0};
    // The path and the first letter are captured by value because the lambda's parameters are gone
    // once it returns, while the thread still runs. The other captures are locals of the test,
    // which waits for both threads before it ends.
    auto lister = [&](const char* path, char first) {
        return StartThread([&, path, first] {
            // Each thread has its own connection but shares the listing folder with the other. A
            // collision over the listing file would show as a wrong count or a foreign first
            // letter. Failures are only counted here and checked on the test thread.
            CFTPControlSocket sock(m_stop, TRUE);
            sock.Create();
            if (!sock.ConnectToHost("127.0.0.1", m_server.port()) || !sock.Login("anonymous", "x@y")) {
                ++wrong;
                return DWORD(1);
            }
            for (int round = 0; round < 15; ++round) {
                CFTPDir dir(nullptr, path);
                dir.LoadListing(&sock);
                const auto entries = dir.GetEntries();
                if (entries->m_items.size() != 40) ++wrong;
                for (const CFTPItem* item : entries->m_items)
                    if (item->GetName().str()[0] != first) ++wrong;
            }
            return DWORD(0);
        });
    };
    HANDLE a = lister("/one/", 'f'), b = lister("/two/", 'g');
    WaitForSingleObject(a, INFINITE);
    WaitForSingleObject(b, INFINITE);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(wrong, 0);
    // After thirty listings a single file remains, so the parallel runs leave no extra files
    // behind.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"dirlist.txt"});
}

// The connection thread lists the folder again and again (and the loader
// writes descriptions) while the user-interface thread reads the entries; the
// sanitizer builds catch an entry freed or a text changed under a reader.
TEST_F(PyFolderListing, RelistingWhileAnotherThreadReadsTheEntries) {
    for (int i = 0; i < 30; ++i) WriteWholeFile(Remote("r/file" + std::to_string(i)), "x");
    std::string index;
    for (int i = 0; i < 30; ++i) index += "file" + std::to_string(i) + " Description number " + std::to_string(i) + "\n";
    WriteWholeFile(Remote("r/index"), index);
    CFTPControlSocket& sock = Connect(m_server.port());
    auto dir = Folder("/r");
    // The window takes up each new list while the reader still holds an old one.
    std::shared_ptr<const CFTPEntries> shown;
    // Runs on the window's thread and drops the list shown before, possibly its last reference,
    // while the reader may be in the middle of it. Only the reader's own shared pointer keeps
    // those entries alive then.
    m_window.onListed = [&](CFTPDir* d) { shown = d->GetEntries(); };

    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    HANDLE reader = StartThread([&] {
        while (!done) {
            // The snapshot holds the list for the whole loop, so the raw entry pointers stay valid
            // when a new listing replaces it.
            const auto entries = dir->GetEntries();
            for (const CFTPItem* item : entries->m_items) {
                reads += item->GetName().GetLength() + item->GetDescription().GetLength() +
                         item->GetFullPath().GetLength();
            }
            // The lookup returns a bare pointer, and "holding" receives the list that owns it.
            // Without it the entry could be freed by a relisting before its text is read. The
            // second call reuses the variable and releases the first list, which is fine because
            // "found" is out of scope by then.
            std::shared_ptr<const CFTPEntries> holding;
            if (const CFTPItem* found = dir->FindFileEntry("file7", &holding))
                reads += found->GetDescription().GetLength();
            if (const CFTPItem* desc = dir->GetDescEntry(&holding)) reads += desc->GetName().GetLength();
            // The result is not needed; the call makes the path be read while the other thread
            // lists.
            dir->GetPath();
        }
        return DWORD(0);
    });
    for (int round = 0; round < 12; ++round) {
        dir->LoadListing(&sock);
        // Serves this round's loader, waiting up to 5 seconds for its request, so that
        // descriptions are written while the reader is at work.
        m_retrievals.Serve(sock, 5000);
    }
    // The flag must be set before the wait, since the reader loops until it sees it. The wait in
    // turn must end before "dir" goes away.
    done = true;
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
    dir->StopDescriptionLoader();
    // The callback refers to "shown", a local of this test, while the window lives on in the
    // fixture. It is removed before that local is destroyed.
    m_window.onListed = nullptr;
    EXPECT_GT(reads.load(), 0u);
    // Thirty files and the index itself.
    EXPECT_EQ(dir->GetEntries()->m_items.size(), 31u);
    EXPECT_EQ(m_window.Count(WM_FOLDERLISTED, dir.get()), 12);
}

TEST_F(PyFolderListing, ALoaderWhoseConnectionIsGoneFetchesNothing) {
    WriteWholeFile(Remote("pub/a.txt"), "abc");
    WriteWholeFile(Remote("pub/index"), "a.txt Alpha\n");
    CConProfile profile("site");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = m_server.port();
    auto connection = std::make_unique<CSiteConnection>(profile);
    // Built directly and not through Folder, so that the loader goes by way of the site connection
    // instead of the queue of this fixture.
    CFTPDir dir(connection.get(), "/pub/");
    connection.reset();  // the document deletes its connection before its folders
    CFTPControlSocket& sock = Connect(m_server.port());
    dir.LoadListing(&sock);
    ASSERT_NE(dir.GetDescEntry(), nullptr);
    // Shows that a loader was started at all; otherwise the missing message below would prove
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return dir.HasDescriptionLoader(); }, 10s));
    dir.StopDescriptionLoader();
    // Counted after the loader has stopped, so a late message cannot slip past the check.
    EXPECT_EQ(m_window.Count(WM_DESCRIPTIONSLOADED, &dir), 0);
    EXPECT_EQ(dir.FindFileEntry("a.txt")->GetDescription(), "");
}

// --- Against the scripted server ----------------------------------------------------

class ScriptedFolderListing : public FolderListing {
protected:
    static FtpScript Greeting() {
        FtpScript script;
        script.connection().send("220 Hi\r\n");
        return script;
    }
    // The exact dialogue of one listing on a connection that already knows type and folder.
    // Another command or order shows up in mismatches().
    static void List(FtpScript& script, const std::string& data) {
        script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv().expect("LIST").send("150 Go\r\n");
        script.dataSend(data).send("226 Done\r\n");
    }
    // A connection whose type and folder are already known, so that the
    // listing sends no SYST or CWD.
    CFTPControlSocket& Ready(const ScriptedFtpd& server, int type, const char* folder) {
        // Type, SYST text and current folder are filled in by hand, as a real login and listing
        // would leave them. The SYST text is also what the listing file starts with, so its length
        // counts in the bound test. The folder is given in the same spelling as the folder
        // object's path, closing slash included.
        CFTPControlSocket& sock = Connect(server.port(), false);
        sock.m_nServerType = type;
        sock.m_strSystLine = "SYST=215 test\r\n\r\n";
        sock.m_strCurrentDir = folder;
        return sock;
    }
};

TEST_F(ScriptedFolderListing, LfOnlyListingsGiveOneEntryPerLine) {
    auto script = Greeting();
    // The "total" row yields no entry, and the CR that ends the middle row does not become part of
    // "b.txt".
    List(script, "total 3\n" + UnixLine("a.txt") + "\n" + UnixLine("b.txt") + "\r\n" + UnixLine("c.txt") + "\n");
    script.silent();
    ScriptedFtpd server(script);
    CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
    auto dir = Folder("/pub/");
    dir->LoadListing(&sock);
    EXPECT_EQ(Names(*dir->GetEntries()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(server.mismatches().empty());
}

// A listing whose lines end in CR LF keeps a bare LF inside its line, so a
// name may hold one; the rows around it keep their own names.
TEST_F(ScriptedFolderListing, CrLfListingsKeepABareLfInsideTheName) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<std::string> names;
    };
    // Three listings end each row in CR LF and keep the bare LFs as part of the names. The last
    // one has rows ending in LF alone, so it is cut at each LF, and its single CR LF row loses the
    // CR.
    const Case cases[] = {
        {"between other rows",
         UnixLine("a.txt") + "\r\n" + UnixLine("bad\nname") + "\r\n" + UnixLine("b.txt") + "\r\n",
         {"a.txt", "bad\nname", "b.txt"}},
        {"in the first row", UnixLine("first\n") + "\r\n" + UnixLine("b.txt") + "\r\n", {"first\n", "b.txt"}},
        {"in the last row, twice", UnixLine("a.txt") + "\r\n" + UnixLine("x\ny\nz") + "\r\n",
         {"a.txt", "x\ny\nz"}},
        {"an LF listing with one CR LF row is cut at every LF",
         UnixLine("a.txt") + "\n" + UnixLine("b.txt") + "\r\n" + UnixLine("c.txt") + "\n", {"a.txt", "b.txt", "c.txt"}},
    };
    for (const Case& c : cases) {
        auto script = Greeting();
        List(script, c.data);
        script.silent();
        ScriptedFtpd server(script);
        CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
        auto dir = Folder("/pub/");
        dir->LoadListing(&sock);
        EXPECT_EQ(Names(*dir->GetEntries()), c.names) << c.what;
        EXPECT_TRUE(server.mismatches().empty()) << c.what;
    }
}

// The listing file's bound holds while the listing arrives: a byte past it
// closes the data connection, fails the listing and leaves no file behind.
TEST_F(ScriptedFolderListing, AListingPastTheBoundIsCutOffThereAndLeavesNoFile) {
    constexpr ULONGLONG kBound = 64 * 1024;
    const std::string syst = "SYST=215 test\r\n\r\n";  // the start of the file, see Ready
    const std::string row = UnixLine("a.txt") + "\r\n";
    struct Case {
        const char* what;
        std::int64_t size;
        const char* reply;
        bool listed;
    };
    // The bound covers the whole file, including the 17 bytes of the SYST text. So 65519 bytes of
    // listing fill it to exactly 65536 and are accepted, while 65520 are refused. The third case
    // offers 256 MiB to show that the transfer is stopped early and not merely judged at its end.
    const Case cases[] = {
        {"the file reaches the bound", static_cast<std::int64_t>(kBound - syst.size()), "226 Done\r\n", true},
        {"a byte past it", static_cast<std::int64_t>(kBound - syst.size() + 1), "226 Done\r\n", false},
        {"a listing that goes on far past it", std::int64_t{256} << 20, "426 Aborted\r\n", false},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a refusal found below belongs to this listing.
        DrainLog();
        auto script = Greeting();
        script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv().expect("LIST").send("150 Go\r\n");
        // The script goes on with a CWD after the listing. If LoadListing left the closing 226 or
        // 426 unread, ChangeDir would take that reply for its own.
        script.dataSend(DataPattern{c.size, 0, row}).send(c.reply).expect("CWD /next/").send("250 Ok\r\n");
        ScriptedFtpd server(script);
        CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
        auto dir = Folder("/pub/");
        dir->m_nMaxListingBytes = kBound;
        const int listedBefore = m_window.Count(WM_FOLDERLISTED, dir.get());  // an earlier folder's address
        dir->LoadListing(&sock);

        EXPECT_EQ(dir->GetEntries()->m_items.empty(), !c.listed) << c.what;
        EXPECT_EQ(m_window.Count(WM_FOLDERLISTED, dir.get()), listedBefore + 1) << c.what;
        const auto sent = server.events("data-sent");
        ASSERT_EQ(sent.size(), 1u) << c.what;
        const bool refused = AnyBegins(DrainLog(), "Listing refused: it is longer than 65536 bytes");
        EXPECT_EQ(refused, !c.listed) << c.what;
        if (c.listed) {
            EXPECT_EQ(TempFiles(), std::vector<std::string>{"dirlist.txt"}) << c.what;
            EXPECT_EQ(fs::file_size(m_temp / "dirlist.txt"), kBound) << c.what;
        } else {
            EXPECT_TRUE(TempFiles().empty()) << c.what;
        }
        // Only the large listing is checked for an early close. One byte past the bound, the
        // server may have handed everything to the socket buffers before the client closes, so how
        // its sending ends is not certain.
        if (c.size > static_cast<std::int64_t>(2 * kBound)) {
            EXPECT_EQ(sent[0].end, "client-closed") << c.what;
            // What the kernel took beyond the bound is no more than the
            // socket buffers hold.
            EXPECT_LT(sent[0].bytes, std::int64_t{64} << 20) << c.what;
        }
        // The control connection is still in step.
        EXPECT_TRUE(sock.ChangeDir("/next/")) << c.what;
        EXPECT_TRUE(server.mismatches().empty()) << c.what;
        // Makes room for the next case, whose check expects no file when its listing is refused.
        // Removing a file that does not exist is not an error here.
        fs::remove(m_temp / "dirlist.txt");
    }
}

TEST_F(ScriptedFolderListing, LinksTakeTheFirstFileOfTheirTargetName) {
    auto script = Greeting();
    // The two "a.txt" rows differ in size, so the size shows which one a link took: "ln" is listed
    // with 5 and reports 3, not 9. "ln2" is listed with 2 and also reports 3, reached through
    // "ln". The dangling link keeps its listed 7.
    List(script, UnixLine("ln -> a.txt", 5, 'l') + "\r\n" + UnixLine("a.txt", 3) + "\r\n" + UnixLine("a.txt", 9) +
                     "\r\n" + UnixLine("sub", 4096, 'd') + "\r\n" + UnixLine("lnd -> sub", 3, 'l') + "\r\n" +
                     UnixLine("gone -> nowhere", 7, 'l') + "\r\n" + UnixLine("ln2 -> ln", 2, 'l') + "\r\n");
    script.silent();
    ScriptedFtpd server(script);
    CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
    auto dir = Folder("/pub/");
    dir->LoadListing(&sock);
    const auto entries = dir->GetEntries();
    ASSERT_EQ(Names(*entries), (std::vector<std::string>{"ln", "a.txt", "a.txt", "sub", "lnd", "gone", "ln2"}));
    const auto& items = entries->m_items;
    EXPECT_EQ(items[0]->GetLinkItem(), items[1]) << "the first entry of the name, even when listed after the link";
    EXPECT_EQ(items[0]->GetSize(), 3u);
    EXPECT_EQ(items[4]->GetLinkItem(), nullptr) << "a link to a folder";
    EXPECT_EQ(items[5]->GetLinkItem(), nullptr) << "a dangling link";
    EXPECT_EQ(items[5]->GetSize(), 7u);
    EXPECT_EQ(items[6]->GetLinkItem(), items[0]) << "a link to a link";
    EXPECT_EQ(items[6]->GetSize(), 3u);
}

TEST_F(ScriptedFolderListing, VmsListingsDropTheRootEntry) {
    auto script = Greeting();
    List(script,
         "000000.DIR;1  1  13-MAR-1996 11:05:30  [SYSTEM]  (RWE,RWE,RE,RE)\r\n"
         "PUB.DIR;1  1  13-MAR-1996 11:05:30  [SYSTEM]  (RWE,RWE,RE,RE)\r\n"
         "README.TXT;1  12  29-JAN-1996 03:33  [ANONYMOU]  (RWED,RWED,RE,RE)\r\n");
    script.silent();
    ScriptedFtpd server(script);
    // VMS rows are parsed as such only because the type is set here. The names come out without
    // the ";1" version, and "PUB.DIR" becomes the folder name "PUB".
    CFTPControlSocket& sock = Ready(server, SERVER_VMS_MULTINET, "DISK$USER:/");
    auto dir = Folder("DISK$USER:/");
    dir->LoadListing(&sock);
    EXPECT_EQ(Names(*dir->GetEntries()), (std::vector<std::string>{"PUB", "README.TXT"}));
    EXPECT_EQ(dir->FindFileEntry("README.TXT")->GetFullPath(), "DISK$USER:/README.TXT");
}

TEST_F(ScriptedFolderListing, ADescriptionFileLargerThanListedIsCutAtTheLimit) {
    // Over 80 KiB of complete, valid description lines, so that even a cut-off part would have
    // text for "a.txt". The empty description at the end therefore shows that nothing of a failed
    // retrieval is used.
    std::string big;
    while (big.size() < 80 * 1024) big += "a.txt Far too much\n";
    auto script = Greeting();
    // The listed 100 bytes are under the default limit, so the loader does ask for the file. The
    // limit then has to hold a second time, during the transfer itself.
    List(script, UnixLine("a.txt") + "\r\n" + UnixLine("index", 100) + "\r\n");
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv().expect("RETR /pub/index").send("150 Go\r\n");
    script.dataSend(big).send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
    auto dir = Folder("/pub/");
    dir->LoadListing(&sock);
    const auto ran = m_retrievals.Serve(sock, 10000);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_FALSE(ran[0]->succeeded);
    EXPECT_LT(ran[0]->file.GetLength(), 50u * 1024) << "the file never grew past the limit";
    dir->StopDescriptionLoader();
    EXPECT_EQ(dir->FindFileEntry("a.txt")->GetDescription(), "");
    EXPECT_EQ(m_window.Count(WM_DESCRIPTIONSLOADED, dir.get()), 0);
}

// Covers the lifetime of a retrieval whose loader and folder are both gone. The queued command
// shares ownership of it, so the file and the event are still there when the connection gets to
// it.
TEST_F(ScriptedFolderListing, ALoaderThatGivesUpLeavesTheRetrievalToTheCommand) {
    auto script = Greeting();
    List(script, UnixLine("a.txt") + "\r\n" + UnixLine("index", 12) + "\r\n");
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv().expect("RETR /pub/index").send("150 Go\r\n");
    script.dataSend("a.txt Alpha\n").send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    CFTPControlSocket& sock = Ready(server, SERVER_UNIX_SVR4, "/pub/");
    auto dir = Folder("/pub/");
    dir->LoadListing(&sock);
    // Waits until the request has been made; stopping the loader earlier could leave the queue
    // empty and the rest of the test without a subject.
    ASSERT_TRUE(WaitFor([&] { return m_retrievals.Calls() == 1; }, 10s));
    dir->StopDescriptionLoader();  // the command is still queued
    dir.reset();
    const auto ran = m_retrievals.Serve(sock, 10000);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_TRUE(ran[0]->succeeded);
    EXPECT_EQ(ran[0]->file.Data(), "a.txt Alpha\n");
}

}  // namespace

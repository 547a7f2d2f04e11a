/*
 * Lists a remote folder over the control connection, turns the listing text into entries and reads
 * the folder's description file on a thread of its own. LoadListing fetches the listing into a
 * temporary file, parses it line by line, resolves links, publishes the finished list and then
 * announces it to the main window. Readers hold shared snapshots, so a new listing can replace the
 * list while an old one is still in use. The loader thread works on the snapshot it was started
 * with and must have ended before the folder's members go. Path, name, list, loader handle and
 * fetch function share m_lock, which is not held while waiting for the loader.
 */
#include "ftpdir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cmdqueue.h"
#include "file.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "helpers.h"
#include "mainwnd.h"
#include "remotepath.h"
#include "settings.h"
#include "siteconn.h"
#include "stringlists.h"

IMPLEMENT_SERIAL(CFTPDir, CObject, 0)

namespace {

// CutBlocksAtNul counts blocks of this size from the start of the file, so another value changes
// which bytes after a NUL are dropped.
constexpr size_t kReadBlock = 1024;
// A listing file larger than this is refused.
constexpr ULONGLONG kMaxListingBytes = 256ull << 20;

// Guards g_tempDir, which may be set on one thread while another is listing.
std::mutex g_tempDirLock;
CString g_tempDir;

// Words of a description line end only at these two; the wider set of IsWhite serves for trimming.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsWhite(s[i])) ++i;
    return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsWhite(s[n - 1])) --n;
    return s.substr(0, n);
}

// The view is not NUL-terminated, hence the copy before a C string is asked for.
bool IsDateWord(std::string_view word) { return IsDateText(std::string(word).c_str()); }
bool IsNumberWord(std::string_view word) { return IsNumeric(std::string(word).c_str()); }

// Calls line for every line of text, cut at LF with a CR before it dropped;
// a last line without LF counts too.
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
    // "a\r\nb" gives "a" and "b", while "a\n" gives "a" alone with no empty line after it. A CR is
    // dropped only when an LF follows, so one at the very end of the text stays.
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view one = text.substr(0, lf);
        if (lf != std::string_view::npos && !one.empty() && one.back() == '\r') one.remove_suffix(1);
        line(one);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

// Calls line for every line of a listing. A listing whose last line end is
// CR LF is cut at CR LF only, so a bare LF stays inside its line (a name may
// hold one); any other is cut as ForEachLine cuts.
template <typename F>
void ForEachListingLine(std::string_view text, F&& line) {
    const size_t last = text.rfind('\n');
    // The last LF decides for the whole text: "a\nb\r\n" is the single line "a\nb", but "a\r\nb\n"
    // goes to ForEachLine and gives "a" and "b". The test for 0 keeps text[last - 1] inside the
    // text when its only LF comes first.
    if (last == std::string_view::npos || last == 0 || text[last - 1] != '\r') return ForEachLine(text, line);
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
}

// A CFile over a descriptor opened here.
class CPrivateFile : public CFile {
public:
    CPrivateFile(int fd, const CString& path) {
        m_fd = fd;
        m_strFileName = path;
    }
};

// A private, unique listing file in folder, open for reading and writing.
std::unique_ptr<CPrivateFile> CreateListingFile(const CString& folder) {
    std::string pattern = folder.str() + "dirlist.XXXXXX";
    // mkostemp overwrites the six X in place, so pattern holds the real file name afterwards.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<CPrivateFile>(fd, CString(pattern));
}

}  // namespace

// --- Entries ---------------------------------------------------------------

CFTPEntries::~CFTPEntries() {
    // Runs on whichever thread drops the last snapshot, which need not be the one that built the
    // list.
    for (CFTPItem* item : m_items) delete item;
}

// --- Construction ------------------------------------------------------------

CFTPDir::CFTPDir()
    : m_nMaxListingBytes(kMaxListingBytes),
      m_hStopEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_pEntries(std::make_shared<CFTPEntries>()) {}

// "DISK:/a/b" is split into "DISK:" and "/a/b", giving the path key "DISK:/a/b/" and the name "b".
// In "/a:b/c" a slash stands before the colon, so nothing is split off. The device is put back
// after SetPath so that it never becomes part of the name.
CFTPDir::CFTPDir(CSiteConnection* connection, LPCTSTR path) : CFTPDir() {
    std::string_view rest(path ? path : "");
    std::string device;
    // A device prefix only when no "/" stands before the first ":" (a UNIX
    // folder may hold a colon).
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.substr(0, colon).find('/') == std::string_view::npos) {
        device = std::string(rest.substr(0, colon + 1));
        rest.remove_prefix(colon + 1);
    }
    SetPath(CString(rest));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strPath = CString(device) + m_strPath;
    }
    SetSession(connection);
}

CFTPDir::~CFTPDir() {
    // A listing that ends while we wait below sends nothing about this folder.
    m_bDying = true;
    // No queued or running command may reach this folder or its entries now.
    WithdrawConnectionTarget(this);
    // The loader thread holds a plain pointer to this folder, so it must have ended before any
    // member is destroyed.
    StopDescriptionLoader();
    // Closed last, because StopDescriptionLoader signals and resets this event.
    CloseHandle(m_hStopEvent);
}

// Keeps the rule that a path key set here ends in a separator: "/pub/docs" becomes "/pub/docs/"
// with the name "docs". Null or empty text becomes "/", whose name is "/" too, so this method
// cannot mark a folder as not enterable; LoadListing empties m_strPath directly for that.
void CFTPDir::SetPath(LPCTSTR path) {
    std::string p(path ? path : "");
    if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
    std::string name;
    if (p == "/" || p == "\\") {
        name = p;
    } else {
        name = p.substr(0, p.size() - 1);
        const size_t sep = name.find_last_of("/\\");
        if (sep != std::string::npos) name.erase(0, sep + 1);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_strPath = CString(std::move(p));
    m_strName = CString(std::move(name));
}

CString CFTPDir::GetPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strPath;
}

CString CFTPDir::GetName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strName;
}

// Without a connection the fetch function is empty, and a loader started later ends without asking
// for anything. RetrievalFetch is called before m_lock is taken.
void CFTPDir::SetSession(CSiteConnection* connection) {
    // The function outlives the connection safely: it then fetches nothing.
    DescriptionFetch fetch = connection ? connection->RetrievalFetch() : DescriptionFetch();
    std::lock_guard<std::mutex> guard(m_lock);
    m_pSession = connection;
    m_fetch = std::move(fetch);
}

void CFTPDir::SetFetch(DescriptionFetch fetch) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fetch = std::move(fetch);
}

std::shared_ptr<const CFTPEntries> CFTPDir::GetEntries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pEntries;
}

// The entry and the list in keep come from the same snapshot. Without keep, nothing here holds the
// entry once another list is published.
CFTPItem* CFTPDir::GetDescEntry(std::shared_ptr<const CFTPEntries>* keep) const {
    const auto entries = GetEntries();
    if (keep) *keep = entries;
    return entries->m_pDescEntry;
}

void CFTPDir::SetEntries(std::shared_ptr<CFTPEntries> entries) { Publish(std::move(entries)); }

void CFTPDir::Publish(std::shared_ptr<CFTPEntries> entries) {
    // A null list becomes an empty one, which upholds the promise that GetEntries never returns
    // NULL.
    if (!entries) entries = std::make_shared<CFTPEntries>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // After the swap the parameter holds the old list, so its entries are freed, if this was
        // the last reference, after m_lock has been released.
        m_pEntries.swap(entries);
    }
    // The old list goes when its last snapshot does.
}

CFTPItem* CFTPDir::FindFileEntry(LPCTSTR name, std::shared_ptr<const CFTPEntries>* keep) const {
    const std::string_view wanted(name ? name : "");
    const auto entries = GetEntries();
    if (keep) *keep = entries;
    // Taken after GetEntries has let go of m_lock, so the two locks are not held together here.
    std::shared_lock<std::shared_mutex> texts(CFTPItem::TextLock());
    for (CFTPItem* item : entries->m_items)
        if (item->m_strName.View() == wanted) return item->IsFolder() ? nullptr : item;
    return nullptr;
}

// --- Listing -----------------------------------------------------------------

BOOL CFTPDir::AddListingLine(CFTPEntries& entries, std::string_view line, int* serverType) {
    const CString parent = GetPath();
    // The temporary name snapshot lives until the call returns, so the reference passed on stays
    // valid throughout.
    return AddListingLine(entries, line, serverType, parent.str(), *g_descFileNames.Snapshot());
}

BOOL CFTPDir::AddListingLine(CFTPEntries& entries, std::string_view line, int* serverType, std::string_view parent,
                             const std::vector<CString>& descNames) {
    auto item = std::make_unique<CFTPItem>(serverType, parent, line, this);
    const std::string_view name = item->m_strName.View();
    // Read after the entry is built, since the constructor receives the pointer and can change the
    // type while parsing the line.
    const int type = serverType ? *serverType : SERVER_UNQUERIED;
    if ((IsVmsServer(type) && name == "000000") ||
        (m_bHideDots && name.starts_with('.')) || name.empty() || name == "." || name == "..")
        return FALSE;
    // The name as a C string: a NUL inside ends it.
    if (CDescFileList::Holds(descNames, name.substr(0, name.find('\0')))) entries.m_pDescEntry = item.get();
    entries.m_items.push_back(item.release());
    return TRUE;
}

void CFTPDir::EndListing() {
    // Cleared before the message goes out, so that whoever handles it finds the listing ended and
    // may request another.
    m_bListing = FALSE;
    if (!m_bDying) SendToMainWindow(WM_FOLDERLISTED, 0, reinterpret_cast<LPARAM>(this));
}

// Runs the steps of one listing: enter the folder, fetch into a private file, read it back, parse,
// resolve links, publish. The new list stays local until it is complete, so readers keep seeing
// the old entries until Publish.
void CFTPDir::LoadListing(CFTPControlSocket* control) {
    int serverType = control->GetServerType();
    auto entries = std::make_shared<CFTPEntries>();

    if (!control->ChangeDir(GetPath())) {
        // After a "421" the command runs again on the next connection.
        if (control->m_bLost) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Emptied before EndListing, so the handler of the message already sees that the
            // folder could not be entered. The display name is kept.
            m_strPath.Empty();
        }
        Publish(std::move(entries));
        EndListing();
        return;
    }

    // Each listing writes its own file; it becomes "dirlist.txt" once read.
    const CString folder = GetListingTempDir();
    std::unique_ptr<CPrivateFile> file = CreateListingFile(folder);
    if (!file) {
        Publish(std::move(entries));
        EndListing();
        return;
    }
    const CString privateName = file->GetFilePath();
    // The shared way out once the private file exists: the file is removed, an empty list replaces
    // the old entries and the listing still ends with its message. An earlier "dirlist.txt" is
    // left as it was.
    auto fail = [&] {
        file->Abort();
        ::unlink(privateName.c_str());
        Publish(std::move(entries));
        EndListing();
    };
    if (!control->ListToFile(file.get(), m_nMaxListingBytes)) return fail();

    // The file is read straight into the text, each 1024-byte block cut at
    // its first NUL in place.
    std::unique_ptr<char[]> buffer;
    size_t textSize = 0;
    try {
        const ULONGLONG length = file->GetLength();
        if (length > m_nMaxListingBytes) return fail();
        file->SeekToBegin();
        // Set before the test for an empty file, so a listing without a byte still counts as
        // listed although it leaves through fail.
        m_bNotListed = FALSE;
        m_bSubfoldersAdded = FALSE;
        if (length == 0) return fail();
        const size_t size = static_cast<size_t>(length);
        buffer.reset(new char[size]);
        size_t got = 0;
        // A read may return less than asked for, so this goes on until the buffer is full or the
        // file ends. Only the got bytes are used later, as the buffer starts uninitialised.
        while (got < size) {
            const UINT n = file->Read(buffer.get() + got, static_cast<UINT>(size - got));
            if (n == 0) break;
            got += n;
        }
        file->Close();
        textSize = CutBlocksAtNul(buffer.get(), got);
    } catch (const CFileException&) {
        return fail();
    }
    // Both names lie in the same folder, so the rename replaces an older "dirlist.txt" in one
    // step. If it fails, the private file is deleted so that such files do not pile up.
    if (::rename(privateName.c_str(), (folder + "dirlist.txt").c_str()) != 0) ::unlink(privateName.c_str());

    // Must come before the lines are parsed, as AddListingLine reads it for every entry.
    m_bHideDots = ReadSetting(settings::kHideDots) != 0;
    const std::string_view text(buffer.get(), textSize);
    const CString parent = GetPath();
    const auto descNames = g_descFileNames.Snapshot();
    bool anyLink = false;
    ForEachListingLine(text, [&](std::string_view line) {
        // Skips the SYST line and the empty line that ListToFile puts before the data, and the
        // "total" line of UNIX listings.
        if (line.empty() || line.starts_with("SYST=") || line.starts_with("total")) return;
        if (AddListingLine(*entries, line, &serverType, parent.str(), *descNames) && entries->m_items.back()->m_bLink)
            anyLink = true;
    });
    // From here on text points to freed memory; the link step below uses only strings held by the
    // entries.
    buffer.reset();

    // Links to a file of this folder take that file's particulars: the first
    // entry of the target's name, when it is not a folder.
    if (anyLink) {
        // Only names that some link points to are indexed, so 10,000 entries with 3 links give a
        // map of at most 3. The entries are not published yet, hence no TextLock.
        std::unordered_set<std::string_view> targets;
        for (const CFTPItem* item : entries->m_items)
            if (item->m_bLink) targets.insert(item->m_strLinkTarget.View());
        std::unordered_map<std::string_view, CFTPItem*> byName;
        byName.reserve(targets.size());
        for (CFTPItem* item : entries->m_items) {
            const std::string_view name = item->m_strName.View();
            // emplace keeps the entry already there, which makes the first of several equal names
            // win.
            if (targets.contains(name)) byName.emplace(name, item);
        }
        for (CFTPItem* item : entries->m_items) {
            if (!item->m_bLink) continue;
            const auto found = byName.find(item->m_strLinkTarget.View());
            if (found != byName.end() && !found->second->IsFolder()) item->SetLinkTarget(found->second);
        }
    }

    const bool startLoader =
        !m_bNoDescLoad && entries->m_pDescEntry && ReadSetting(settings::kAutoLoadDesc) != 0;
    // Passes a copy of the pointer, unlike the failing paths, because the loader still needs this
    // list. Publishing first means the descriptions go into entries that readers can already see.
    Publish(entries);
    if (startLoader) StartDescriptionLoader(entries);
    EndListing();
}

// --- Description loader -------------------------------------------------------

void CFTPDir::StopDescriptionLoader() {
    HANDLE thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taking the handle and clearing the member under one lock lets only one caller wait for
        // and close it. The wait itself runs without m_lock, since messages served meanwhile may
        // call methods that take this non-recursive mutex.
        thread = m_pDescThread;
        m_pDescThread = nullptr;
        if (!thread) return;
    }
    SetEvent(m_hStopEvent);
    WaitForSingleObject(thread, INFINITE);  // serves messages sent to this thread
    CloseHandle(thread);
    // A signal the loader did not consume must not stop the next one.
    ResetEvent(m_hStopEvent);
}

BOOL CFTPDir::HasDescriptionLoader() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pDescThread != nullptr;
}

void CFTPDir::StartDescriptionLoader(const std::shared_ptr<CFTPEntries>& entries) {
    StopDescriptionLoader();  // a listing that did not go through a refresh
    // Held until the handle is stored. What the thread needs is copied here, so it does not have
    // to read the guarded members later.
    std::lock_guard<std::mutex> guard(m_lock);
    CFTPItem* descEntry = entries->m_pDescEntry;
    const ULONGLONG size = descEntry->GetSize();
    const CString remotePath = descEntry->GetFullPath();
    // The thread gets its own handle, which closeStop closes on every return path.
    HANDLE stop = DuplicateHandleRef(m_hStopEvent);
    DescriptionFetch fetch = m_fetch;
    std::shared_ptr<const CFTPEntries> keep = entries;
    CFTPDir* folder = this;
    m_pDescThread = StartThread([folder, keep, size, remotePath, stop, fetch]() -> DWORD {
        struct CloseStop {
            HANDLE h;
            ~CloseStop() { CloseHandle(h); }
        } closeStop{stop};
        // The setting is in KiB: 64 gives 65536, so a file listed with 65535 bytes is fetched and
        // one with 65536 is not. With 0 every size fails the test, so limit - 1 below cannot wrap
        // round.
        const ULONGLONG limit = static_cast<ULONGLONG>(ReadSetting(settings::kAutoLoadMax)) * 1024;
        if (size >= limit || !fetch) return 0;
        auto retrieval = std::make_shared<CRetrieval>();
        if (!retrieval->done) return 0;
        // Bounds the actual transfer too, because the size in the listing may be out of date; a
        // longer file shows up as Overflowed.
        retrieval->file.SetLimit(limit - 1);
        if (!fetch(remotePath, retrieval)) return 0;
        // The stop event stands first, so it wins when both are signalled. The retrieval is
        // shared, so giving up here does not free it while the command still holds a reference.
        HANDLE waits[2] = {stop, retrieval->done};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
        // The command has finished with the file.
        if (retrieval->file.Overflowed() || retrieval->file.GetLength() == 0) return 0;
        const std::string text = TextFromBlocks(retrieval->file.Data());
        retrieval.reset();

        std::unordered_map<std::string, CFTPItem*> byName;
        {
            std::shared_lock<std::shared_mutex> texts(CFTPItem::TextLock());
            byName.reserve(keep->m_items.size());
            // The keys are copies, so the text lock can be dropped before SetDescription is
            // called. As in FindFileEntry, the first entry of a name wins.
            for (CFTPItem* item : keep->m_items) byName.emplace(item->m_strName.str(), item);
        }
        ReadDescriptionText(text, [&](const CString& name, const CString& description) {
            const auto found = byName.find(name.str());
            if (found != byName.end()) found->second->SetDescription(description);
        });
        // The folder waits for this thread before it goes.
        if (!folder->m_bDying) SendToMainWindow(WM_DESCRIPTIONSLOADED, 0, reinterpret_cast<LPARAM>(folder));
        return 0;
    });
}

// --- Description files --------------------------------------------------------

std::string TextFromBlocks(std::string_view bytes) {
    std::string text(bytes);
    text.resize(CutBlocksAtNul(text.data(), text.size()));
    return text;
}

// Takes 3000 bytes with a single NUL at offset 100 as blocks of 1024, 1024 and 952: 100 bytes
// stay, the second block moves to offset 100, the third to 1124, and the result is 2076. Data must
// begin at a block boundary of the file, or the cuts fall elsewhere.
size_t CutBlocksAtNul(char* data, size_t size) {
    size_t kept = 0;
    for (size_t at = 0; at < size; at += kReadBlock) {
        const size_t block = std::min(kReadBlock, size - at);
        const void* nul = std::memchr(data + at, '\0', block);
        const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - (data + at)) : block;
        // memmove, because a block moved by less than its own length overlaps its old place.
        if (kept != at) std::memmove(data + kept, data + at, length);
        kept += length;
    }
    return kept;
}

BOOL ParseDescriptionLine(LPCTSTR line, CString& name, CString& description) {
    return ParseDescriptionLine(std::string_view(line ? line : ""), name, description);
}

BOOL ParseDescriptionLine(std::string_view line, CString& name, CString& description) {
    line = TrimLeft(line);
    size_t sep = 0;
    while (sep < line.size() && !IsBlankOrTab(line[sep])) ++sep;
    // A name with nothing after it, not even a blank, is refused. "a.txt " with a trailing blank
    // passes and has an empty description.
    if (sep == 0 || sep == line.size()) return FALSE;

    std::string_view n = line.substr(0, sep);
    // The slash goes first, so "docs:/" loses both characters and becomes "docs". A name of "/"
    // alone ends up empty, which ReadDescriptionText filters out.
    if (n.ends_with('/')) n.remove_suffix(1);
    if (n.ends_with(':')) n.remove_suffix(1);

    const std::string_view rest = TrimLeft(line.substr(sep));
    // consumed keeps pace with pos, and start is where the description begins. In "100 200 files"
    // the number 100 moves start to 4; 200 is a second number and stays, giving "200 files".
    size_t consumed = 0, start = 0, pos = 0;
    bool dateSeen = false, numberSeen = false;
    for (;;) {
        size_t end = pos;
        while (end < rest.size() && !IsBlankOrTab(rest[end])) ++end;
        if (end == rest.size()) break;  // the last word is not scanned
        const std::string_view word = rest.substr(pos, end - pos);
        consumed += word.size() + 1;
        const std::string_view trimmed = TrimRight(word);
        if (!dateSeen && IsDateWord(trimmed)) {
            dateSeen = true;
            start = consumed;
        } else if (!numberSeen && IsNumberWord(trimmed)) {
            numberSeen = true;
            start = consumed;
        }
        pos = end + 1;
    }

    std::string_view d = TrimRight(TrimLeft(rest.substr(start)));
    // The loop leaves the last word unscanned, so a line with just a size or date after the name
    // would otherwise show it as the description.
    if (IsDateWord(d) || IsNumberWord(d)) d = std::string_view();
    d = d.substr(0, d.find('\t'));
    name = CString(n);
    description = CString(d);
    return TRUE;
}

void ReadDescriptionText(std::string_view text,
                         const std::function<void(const CString& name, const CString& description)>& found) {
    ForEachLine(text, [&](std::string_view line) {
        line = TrimLeft(line);
        if (line.empty() || line.starts_with("**")) return;
        CString name, description;
        if (ParseDescriptionLine(line, name, description) && !name.IsEmpty()) found(name, description);
    });
}

// --- Folder cache record --------------------------------------------------------

void CFTPDir::Serialize(CArchive& ar) {
    // Both branches must keep the same order: count, entries, name, path, flag. The snapshot keeps
    // the entries alive while they are written.
    if (ar.IsStoring()) {
        const auto entries = GetEntries();
        ar.WriteCount(entries->m_items.size());
        for (const CFTPItem* item : entries->m_items) ar.WriteObject(item);
        ar << GetName() << GetPath();
        ar << static_cast<std::int32_t>(m_bNotListed.load());
        return;
    }
    auto entries = std::make_shared<CFTPEntries>();
    const DWORD count = ar.ReadCount(2);
    // The count comes from the file, so a damaged one cannot demand a huge reservation at once;
    // longer lists simply grow.
    entries->m_items.reserve(std::min<DWORD>(count, 4096));
    for (DWORD i = 0; i < count; ++i) {
        std::unique_ptr<CObject> object = ar.ReadNewObject(RUNTIME_CLASS(CFTPItem));
        // Nothing in the folder has changed yet when reading throws, and the local list frees the
        // entries read so far.
        if (!object) throw CArchiveException(CArchiveException::badClass, ar.m_strFileName);
        entries->m_items.push_back(static_cast<CFTPItem*>(object.release()));
    }
    CString name, path;
    std::int32_t notListed = 0;
    ar >> name >> path >> notListed;
    for (CFTPItem* item : entries->m_items) item->SetFolder(this);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Assigned directly, because SetPath would turn a stored empty path into "/". The
        // description entry is not stored, so it is NULL after loading.
        m_strName = name;
        m_strPath = path;
    }
    m_bNotListed = notListed != 0;
    Publish(std::move(entries));
}

// --- Temporary folder -------------------------------------------------------------

void SetListingTempDir(LPCTSTR folder) {
    std::lock_guard<std::mutex> guard(g_tempDirLock);
    g_tempDir = folder ? folder : "";
}

CString GetListingTempDir() {
    {
        std::lock_guard<std::mutex> guard(g_tempDirLock);
        if (!g_tempDir.IsEmpty()) {
            CString dir = g_tempDir;
            // Callers append a file name directly, so the folder must end in a slash.
            if (!dir.str().ends_with('/')) dir += "/";
            return dir;
        }
    }
    return GetTempDir();
}

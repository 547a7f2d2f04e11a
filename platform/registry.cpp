// The registry store over SQLite: one row per key (parent, name) and one per
// value (key, name, type, data). Names use SQLite's NOCASE collation, which
// folds ASCII letters only, for lookup, uniqueness and enumeration order.
#include "registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// A key handle: the key's row id and the store it was opened in (0 for the
// roots, which are valid in every store). Row ids are never reused, so a
// handle to a deleted key stays deleted even if the key is made again.
struct HKEY__ {
    std::int64_t id;
    std::uint64_t generation;
};

namespace registry_detail {
HKEY__ rootCurrentUser{1, 0};
HKEY__ rootLocalMachine{2, 0};
HKEY__ rootClassesRoot{3, 0};
}  // namespace registry_detail

namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr std::int64_t kLastRootId = 3;

constexpr const char* kSchema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, name)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name) VALUES
  (1, 0, 'HKEY_CURRENT_USER'), (2, 0, 'HKEY_LOCAL_MACHINE'), (3, 0, 'HKEY_CLASSES_ROOT');
COMMIT;
)";

bool IsRoot(HKEY key) {
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
}

LONG SqlError(int rc, bool writing) {
    int primary = rc & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return ERROR_BADDB;
    return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// The open file's prepared statements, kept for reuse by their text. Used
// only under the store's lock; cleared before the file closes.
class StmtCache {
public:
    static StmtCache& Get() {
        static StmtCache* cache = new StmtCache;  // never destroyed: used until exit
        return *cache;
    }

    // The statement for sql, or null when it is in use already (or does
    // not prepare: *rc tells).
    sqlite3_stmt* Take(sqlite3* db, const char* sql, int* rc) {
        if (db != m_db) {
            Clear();
            m_db = db;
        }
        Entry& e = m_entries[sql];
        *rc = SQLITE_OK;
        if (e.busy) return nullptr;
        if (!e.st) *rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &e.st, nullptr);
        if (*rc != SQLITE_OK) {
            sqlite3_finalize(e.st);
            e.st = nullptr;
            return nullptr;
        }
        e.busy = true;
        return e.st;
    }

    void Give(const char* sql) {
        auto it = m_entries.find(sql);
        if (it == m_entries.end()) return;
        sqlite3_reset(it->second.st);
        sqlite3_clear_bindings(it->second.st);
        it->second.busy = false;
    }

    void Clear() {
        for (auto& [sql, e] : m_entries) sqlite3_finalize(e.st);
        m_entries.clear();
        m_db = nullptr;
    }

private:
    struct Entry {
        sqlite3_stmt* st = nullptr;
        bool busy = false;
    };
    sqlite3* m_db = nullptr;
    std::unordered_map<const char*, Entry> m_entries;
};

// One prepared statement; parameters are bound in order.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : m_sql(sql) {
        m_st = StmtCache::Get().Take(db, sql, &m_rc);
        if (!m_st && m_rc == SQLITE_OK) {
            m_cached = false;  // the same text in use twice at once
            m_rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr);
        }
    }
    ~Stmt() {
        if (!m_cached) sqlite3_finalize(m_st);
        else if (m_st) StmtCache::Get().Give(m_sql);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(std::int64_t v) {
        if (m_rc == SQLITE_OK) m_rc = sqlite3_bind_int64(m_st, ++m_param, v);
        return *this;
    }
    Stmt& Bind(std::string_view text) {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_text(m_st, ++m_param, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A non-null pointer even for no bytes, so empty data is a blob, not NULL.
    Stmt& BindBlob(const BYTE* data, DWORD n) {
        static const BYTE kNone = 0;
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_blob(m_st, ++m_param, data ? data : &kNone, static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_st) : m_rc; }

    std::int64_t Int(int col) const { return sqlite3_column_int64(m_st, col); }
    std::string Text(int col) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_st, col))) : std::string();
    }
    const void* Blob(int col) const { return sqlite3_column_blob(m_st, col); }
    DWORD Bytes(int col) const { return static_cast<DWORD>(sqlite3_column_bytes(m_st, col)); }

private:
    const char* m_sql;
    sqlite3_stmt* m_st = nullptr;
    bool m_cached = true;
    int m_rc = SQLITE_OK;
    int m_param = 0;
};

// BEGIN ... COMMIT; rolled back unless committed.
class Txn {
public:
    // With begin false it runs in a transaction already open (and never
    // ends it).
    Txn(sqlite3* db, bool write, bool begin = true) : m_db(db), m_done(!begin) {
        m_rc = begin ? sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) : SQLITE_OK;
    }
    ~Txn() {
        if (m_rc == SQLITE_OK && !m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int rc() const { return m_rc; }
    int Commit() {
        int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        m_done = rc == SQLITE_OK;
        return rc;
    }

private:
    sqlite3* m_db;
    int m_rc;
    bool m_done;
};

std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

std::string StorePath() {
    if (const char* p = std::getenv("CORVANE_REGISTRY"); p && *p) return p;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/corvane/registry.db";
}

// Makes every missing folder on the way to the file, each 0700. Folders that
// exist keep their mode.
bool MakeFolders(const std::string& file) {
    for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
        std::string dir = file.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Creates the file 0600, or takes group and other access away from an
// existing one.
bool PrepareFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ((st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 0700) == 0);
    close(fd);
    return ok;
}

// Switching a new file to WAL needs it alone for a moment and does not wait
// through the busy handler, so several processes opening a new store retry.
bool UseWal(sqlite3* db) {
    constexpr int kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
        int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if ((rc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs) return false;
        sqlite3_sleep(kStepMs);
    }
}

DbPtr OpenDb(const std::string& path) {
    if (!MakeFolders(path) || !PrepareFile(path)) return nullptr;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    if (!UseWal(db.get())) return nullptr;
    for (const char* sql : {"PRAGMA synchronous=FULL", kSchema}) {
        if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    }
    return db;
}

// What a read or write works on: the open file, the key's row id and the
// store generation new handles belong to.
struct Ctx {
    sqlite3* db;
    std::int64_t key;
    std::uint64_t generation;
};
using Body = std::function<LONG(const Ctx&)>;

// The connection, the table of open handles and the test hook. One mutex
// guards the connection and the handles.
class Store {
public:
    static Store& Get() {
        static Store* store = new Store;  // never destroyed: used until exit
        return *store;
    }

    // Runs body in a read transaction on the handle's key (in the batch's
    // transaction for the thread that holds one).
    LONG Read(HKEY key, const Body& body) {
        auto lock = Lock();
        sqlite3* db = Db();
        if (!db) return ERROR_BADDB;
        const bool batched = InOwnBatch() && !m_batchLost;
        Txn txn(db, false, !batched);
        if (txn.rc() != SQLITE_OK) return SqlError(txn.rc(), false);
        Ctx ctx{db, 0, m_generation};
        if (LONG r = KeyOf(db, key, &ctx.key); r != ERROR_SUCCESS) return r;
        return body(ctx);
    }

    // Runs body as one write transaction, unless the hook refuses it. In a
    // batch it runs in a savepoint, so a failing write still changes nothing.
    LONG Write(const char* op, HKEY key, LPCTSTR name, const Body& body) {
        if (HookRefuses(op, key, name)) return ERROR_CANTWRITE;
        auto lock = Lock();
        if (InOwnBatch()) return m_batchLost ? ERROR_CANTWRITE : WriteInBatch(key, body);
        sqlite3* db = Db();
        if (!db) return ERROR_BADDB;
        Txn txn(db, true);
        if (txn.rc() != SQLITE_OK) return SqlError(txn.rc(), true);
        Ctx ctx{db, 0, m_generation};
        if (LONG r = KeyOf(db, key, &ctx.key); r != ERROR_SUCCESS) return r;
        if (LONG r = body(ctx); r != ERROR_SUCCESS) return r;
        int rc = txn.Commit();
        return rc == SQLITE_OK ? ERROR_SUCCESS : SqlError(rc, true);
    }

    // False when the calling thread holds a batch already or the store does
    // not open or lock; the calling thread's calls then run as usual.
    bool BeginBatch() {
        auto lock = Lock();
        if (m_batchOwner != std::thread::id()) return false;
        sqlite3* db = Db();
        if (!db || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        m_batchOwner = std::this_thread::get_id();
        m_batchLost = false;
        m_batchHandles.clear();
        return true;
    }

    // Commits (or rolls back) the calling thread's batch; true when all of
    // it is kept.
    bool EndBatch(bool commit) {
        bool kept = false;
        {
            std::lock_guard lock(m_mutex);
            if (!InOwnBatch()) return false;
            sqlite3* db = m_db.get();
            if (!m_batchLost && commit) kept = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!kept) {
                if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                DropBatchHandles();
            }
            m_batchOwner = std::thread::id();
            m_batchHandles.clear();
        }
        m_batchEnded.notify_all();
        return kept;
    }

    HKEY NewHandle(std::int64_t id, std::uint64_t generation) {
        auto handle = std::make_unique<HKEY__>(HKEY__{id, generation});
        HKEY key = handle.get();
        auto lock = Lock();
        m_handles.emplace(key, std::move(handle));
        if (InOwnBatch()) m_batchHandles.push_back(key);
        return key;
    }

    LONG Close(HKEY key) {
        auto lock = Lock();
        return m_handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    void CloseDb() {
        auto lock = Lock();
        if (InOwnBatch() && !m_batchLost) LoseBatch();
        StmtCache::Get().Clear();
        m_db.reset();
    }

    void SetHook(RegWriteFailureHook hook) {
        std::lock_guard lock(m_hookMutex);
        m_hook = std::move(hook);
    }

private:
    // Opens the file on first use and whenever CORVANE_REGISTRY points
    // elsewhere; handles of the previous file become invalid.
    sqlite3* Db() {
        if (InOwnBatch() && !m_batchLost) return m_db.get();  // the batch stays on its file
        std::string path = StorePath();
        if (path != m_path) {
            StmtCache::Get().Clear();
            m_db.reset();
            m_path = path;
            ++m_generation;
        }
        if (!m_db) m_db = OpenDb(path);
        return m_db.get();
    }

    // The store's lock, once no other thread holds a batch.
    std::unique_lock<std::mutex> Lock() {
        std::unique_lock lock(m_mutex);
        m_batchEnded.wait(lock, [this] { return m_batchOwner == std::thread::id() || InOwnBatch(); });
        return lock;
    }

    bool InOwnBatch() const { return m_batchOwner == std::this_thread::get_id(); }

    LONG WriteInBatch(HKEY key, const Body& body) {
        sqlite3* db = m_db.get();
        if (int rc = sqlite3_exec(db, "SAVEPOINT write", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            return SqlError(rc, true);
        Ctx ctx{db, 0, m_generation};
        LONG r = KeyOf(db, key, &ctx.key);
        if (r == ERROR_SUCCESS) r = body(ctx);
        if (sqlite3_get_autocommit(db)) {
            // SQLite ended the whole transaction on an error.
            LoseBatch();
            return r == ERROR_SUCCESS ? ERROR_CANTWRITE : r;
        }
        if (r != ERROR_SUCCESS) sqlite3_exec(db, "ROLLBACK TO write", nullptr, nullptr, nullptr);
        if (int rc = sqlite3_exec(db, "RELEASE write", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            LoseBatch();
            return r == ERROR_SUCCESS ? SqlError(rc, true) : r;
        }
        return r;
    }

    // The batch's writes are gone: the rest of its writes fail, and the
    // keys it made may be made again under the same row ids.
    void LoseBatch() {
        m_batchLost = true;
        DropBatchHandles();
    }

    void DropBatchHandles() {
        for (HKEY key : m_batchHandles) {
            if (auto it = m_handles.find(key); it != m_handles.end()) it->second->generation = 0;
        }
        m_batchHandles.clear();
    }

    LONG KeyOf(sqlite3* db, HKEY key, std::int64_t* id) {
        if (IsRoot(key)) {
            *id = key->id;
            return ERROR_SUCCESS;
        }
        if (!m_handles.contains(key) || key->generation != m_generation) return ERROR_INVALID_HANDLE;
        Stmt s(db, "SELECT 1 FROM keys WHERE id = ?");
        int rc = s.Bind(key->id).Step();
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return SqlError(rc, false);
        *id = key->id;
        return ERROR_SUCCESS;
    }

    // The hook runs outside the store's lock, so it may use the registry.
    bool HookRefuses(const char* op, HKEY key, LPCTSTR name) {
        RegWriteFailureHook hook;
        {
            std::lock_guard lock(m_hookMutex);
            hook = m_hook;
        }
        return hook && hook(op, key, name);
    }

    std::mutex m_mutex;
    std::condition_variable m_batchEnded;
    std::thread::id m_batchOwner;  // the thread holding a batch, if any
    bool m_batchLost = false;
    std::vector<HKEY> m_batchHandles;  // handles opened in the batch
    DbPtr m_db;
    std::string m_path;
    std::uint64_t m_generation = 0;
    std::unordered_map<HKEY, std::unique_ptr<HKEY__>> m_handles;
    std::mutex m_hookMutex;
    RegWriteFailureHook m_hook;
};

// Splits "a\b\c" into its names; empty names (doubled or outer "\") are
// skipped.
LONG SplitKeyPath(LPCTSTR subKey, std::vector<std::string_view>* parts) {
    std::string_view rest = subKey ? subKey : "";
    while (!rest.empty()) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (part.size() > kRegMaxKeyName) return ERROR_INVALID_PARAMETER;
        if (!part.empty()) parts->push_back(part);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    return ERROR_SUCCESS;
}

LONG FindChild(sqlite3* db, std::int64_t parent, std::string_view name, std::int64_t* child) {
    Stmt s(db, "SELECT id FROM keys WHERE parent = ? AND name = ?");
    int rc = s.Bind(parent).Bind(name).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlError(rc, false);
    *child = s.Int(0);
    return ERROR_SUCCESS;
}

LONG Walk(sqlite3* db, std::int64_t from, const std::vector<std::string_view>& parts, std::int64_t* id) {
    *id = from;
    for (std::string_view part : parts) {
        if (LONG r = FindChild(db, *id, part, id); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

// Finds or makes each level; *created tells whether the last one was made.
LONG WalkCreating(sqlite3* db, std::int64_t from, const std::vector<std::string_view>& parts, std::int64_t* id,
                  bool* created) {
    *id = from;
    *created = false;
    for (std::string_view part : parts) {
        LONG r = FindChild(db, *id, part, id);
        *created = r == ERROR_FILE_NOT_FOUND;
        if (*created) {
            Stmt s(db, "INSERT INTO keys(parent, name) VALUES(?, ?)");
            int rc = s.Bind(*id).Bind(part).Step();
            if (rc != SQLITE_DONE) return SqlError(rc, true);
            *id = sqlite3_last_insert_rowid(db);
        } else if (r != ERROR_SUCCESS) {
            return r;
        }
    }
    return ERROR_SUCCESS;
}

LONG CopyName(const std::string& text, LPTSTR out, DWORD* cch) {
    if (*cch <= text.size()) {
        *cch = static_cast<DWORD>(text.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *cch = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

LONG CopyData(DWORD storedType, const void* bytes, DWORD n, DWORD* type, BYTE* data, DWORD* cbData) {
    if (type) *type = storedType;
    if (!cbData) return ERROR_SUCCESS;
    if (data && *cbData < n) {
        *cbData = n;
        return ERROR_MORE_DATA;
    }
    if (data && n) std::memcpy(data, bytes, n);
    *cbData = n;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, LPCTSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> parts;
    if (LONG r = SplitKeyPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    if (parts.empty() && IsRoot(key)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    std::int64_t id = 0;
    std::uint64_t generation = 0;
    LONG r = Store::Get().Read(key, [&](const Ctx& c) {
        generation = c.generation;
        return Walk(c.db, c.key, parts, &id);
    });
    if (r == ERROR_SUCCESS) *result = Store::Get().NewHandle(id, generation);
    return r;
}

LONG RegCreateKeyEx(HKEY key, LPCTSTR subKey, DWORD, LPTSTR, DWORD, REGSAM, void*, HKEY* result,
                    DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> parts;
    if (LONG r = SplitKeyPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    std::int64_t id = 0;
    std::uint64_t generation = 0;
    bool created = false;
    LONG r = Store::Get().Write("RegCreateKeyEx", key, subKey, [&](const Ctx& c) {
        generation = c.generation;
        return WalkCreating(c.db, c.key, parts, &id, &created);
    });
    if (r != ERROR_SUCCESS) return r;
    *result = parts.empty() && IsRoot(key) ? key : Store::Get().NewHandle(id, generation);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, LPCTSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    return Store::Get().Read(key, [&](const Ctx& c) {
        Stmt s(c.db, "SELECT type, data FROM vals WHERE key = ? AND name = ?");
        int rc = s.Bind(c.key).Bind(name ? name : "").Step();
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return SqlError(rc, false);
        return CopyData(static_cast<DWORD>(s.Int(0)), s.Blob(1), s.Bytes(1), type, data, cbData);
    });
}

LONG RegSetValueEx(HKEY key, LPCTSTR name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    std::string_view valueName = name ? name : "";
    if ((!data && cbData) || cbData > kRegMaxValueBytes || valueName.size() > kRegMaxValueName)
        return ERROR_INVALID_PARAMETER;
    return Store::Get().Write("RegSetValueEx", key, name, [&](const Ctx& c) {
        Stmt s(c.db,
               "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?) "
               "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
        int rc = s.Bind(c.key).Bind(valueName).Bind(type).BindBlob(data, cbData).Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : SqlError(rc, true);
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPTSTR name, DWORD* cchName, DWORD*, LPTSTR cls, DWORD* cchClass, void*) {
    if (!name || !cchName) return ERROR_INVALID_PARAMETER;
    return Store::Get().Read(key, [&](const Ctx& c) {
        Stmt s(c.db, "SELECT name FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
        int rc = s.Bind(c.key).Bind(index).Step();
        if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW) return SqlError(rc, false);
        if (cls && cchClass && *cchClass) cls[0] = '\0';
        if (cchClass) *cchClass = 0;
        return CopyName(s.Text(0), name, cchName);
    });
}

LONG RegEnumValue(HKEY key, DWORD index, LPTSTR name, DWORD* cchName, DWORD*, DWORD* type, BYTE* data,
                  DWORD* cbData) {
    if (!name || !cchName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    return Store::Get().Read(key, [&](const Ctx& c) {
        Stmt s(c.db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY name LIMIT 1 OFFSET ?");
        int rc = s.Bind(c.key).Bind(index).Step();
        if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW) return SqlError(rc, false);
        if (LONG r = CopyName(s.Text(0), name, cchName); r != ERROR_SUCCESS) return r;
        return CopyData(static_cast<DWORD>(s.Int(1)), s.Blob(2), s.Bytes(2), type, data, cbData);
    });
}

LONG RegDeleteKey(HKEY key, LPCTSTR subKey) {
    std::vector<std::string_view> parts;
    if (LONG r = SplitKeyPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    return Store::Get().Write("RegDeleteKey", key, subKey, [&](const Ctx& c) {
        std::int64_t id = 0;
        if (LONG r = Walk(c.db, c.key, parts, &id); r != ERROR_SUCCESS) return r;
        if (id <= kLastRootId) return ERROR_ACCESS_DENIED;
        Stmt children(c.db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        int rc = children.Bind(id).Step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return SqlError(rc, true);
        for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
            Stmt s(c.db, sql);
            if (rc = s.Bind(id).Step(); rc != SQLITE_DONE) return SqlError(rc, true);
        }
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, LPCTSTR name) {
    return Store::Get().Write("RegDeleteValue", key, name, [&](const Ctx& c) {
        Stmt s(c.db, "DELETE FROM vals WHERE key = ? AND name = ?");
        int rc = s.Bind(c.key).Bind(name ? name : "").Step();
        if (rc != SQLITE_DONE) return SqlError(rc, true);
        return sqlite3_changes(c.db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegCloseKey(HKEY key) { return IsRoot(key) ? ERROR_SUCCESS : Store::Get().Close(key); }

void RegSetWriteFailureHook(RegWriteFailureHook hook) { Store::Get().SetHook(std::move(hook)); }

void RegCloseStore() { Store::Get().CloseDb(); }

RegWriteBatch::RegWriteBatch() : m_active(Store::Get().BeginBatch()) {}

RegWriteBatch::~RegWriteBatch() {
    if (m_active) Store::Get().EndBatch(false);
}

bool RegWriteBatch::Commit() {
    if (!m_active) return true;
    m_active = false;
    return Store::Get().EndBatch(true);
}

// ---- Profile calls ----

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

std::string SectionPath(LPCTSTR section) { return std::string(kAppRegistryPath) + "\\" + section; }

// The section's key, or null with the reason.
LONG OpenSection(LPCTSTR section, UniqueKey* key) {
    HKEY raw = nullptr;
    LONG r = section ? RegOpenKeyEx(HKEY_CURRENT_USER, SectionPath(section).c_str(), 0, KEY_READ, &raw)
                     : ERROR_INVALID_PARAMETER;
    key->reset(raw);
    return r;
}

UniqueKey CreateSection(LPCTSTR section) { return UniqueKey(GetSectionKey(section)); }

}  // namespace

UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue) {
    UniqueKey key;
    if (!entry || OpenSection(section, &key) != ERROR_SUCCESS) return static_cast<UINT>(defaultValue);
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    LONG r = RegQueryValueEx(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return static_cast<UINT>(defaultValue);
    return value;
}

CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue) {
    UniqueKey key;
    if (!entry || OpenSection(section, &key) != ERROR_SUCCESS) return CString(defaultValue);
    // Another process may change the value between the size query and the read.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = REG_NONE, size = 0;
        if (RegQueryValueEx(key.get(), entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
            break;
        std::string text(size, '\0');
        LONG r = RegQueryValueEx(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS || type != REG_SZ) break;
        text.resize(size);
        text.resize(std::strlen(text.c_str()));  // the text ends at its NUL
        return CString(std::move(text));
    }
    return CString(defaultValue);
}

BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
    if (!entry) return FALSE;
    UniqueKey key = CreateSection(section);
    if (!key) return FALSE;
    auto v = static_cast<DWORD>(value);
    return RegSetValueEx(key.get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
}

BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
    if (!section) return FALSE;
    if (!entry) {
        LONG r = RegDeleteKey(HKEY_CURRENT_USER, SectionPath(section).c_str());
        return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
    }
    if (!value) {
        UniqueKey key;
        LONG r = OpenSection(section, &key);
        if (r == ERROR_SUCCESS) r = RegDeleteValue(key.get(), entry);
        return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
    }
    UniqueKey key = CreateSection(section);
    if (!key) return FALSE;
    auto size = static_cast<DWORD>(std::strlen(value) + 1);
    return RegSetValueEx(key.get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), size) == ERROR_SUCCESS;
}

HKEY GetAppRegistryKey() {
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_CURRENT_USER, kAppRegistryPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                   nullptr, &key, nullptr);
    return key;
}

HKEY GetSectionKey(LPCTSTR section) {
    if (!section) return nullptr;
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_CURRENT_USER, SectionPath(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                   KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    return key;
}

// CFolderCache: the document's folder objects, in the order they became
// known, owned and deleted by the cache; and the per-profile file that keeps
// them between sessions, in the user's data folder.
#pragma once

#include <functional>
#include <vector>

#include "cstring.h"
#include "wintypes.h"

class CArchive;
class CFTPDir;

class CFolderCache {
public:
    CFolderCache() = default;
    // Deletes every folder still cached.
    ~CFolderCache();
    CFolderCache(const CFolderCache&) = delete;
    CFolderCache& operator=(const CFolderCache&) = delete;

    // Appends the folder, which the cache then owns; nothing when it is
    // already cached.
    void Add(CFTPDir* folder);
    // Takes the folder out without deleting it; FALSE when it is not cached.
    BOOL Detach(CFTPDir* folder);
    BOOL Contains(const CFTPDir* folder) const;
    // The first folder, in cache order, whose path key equals key exactly.
    CFTPDir* Find(const CString& key) const;
    // Empties the cache and hands its folders over, in cache order.
    std::vector<CFTPDir*> TakeAll();
    // Empties the cache, then deletes its folders one after another.
    void DeleteAll();

    size_t GetCount() const { return m_folders.size(); }
    BOOL IsEmpty() const { return m_folders.empty(); }
    const std::vector<CFTPDir*>& Folders() const { return m_folders; }

    // The folders as an archive's object list: the count, then each folder
    // object with its class tag.
    void Store(CArchive& ar) const;
    // Reads such a list and appends its folders. A list entry that is not a
    // new CFTPDir object fails the load. On any exception the folders read
    // so far are deleted again and the exception goes on.
    void Load(CArchive& ar);

    // --- The cache file ---

    // $XDG_DATA_HOME/corvane/ (default ~/.local/share/corvane/), with a
    // trailing "/"; made 0700 when missing. Empty when it cannot be made or
    // is not a folder of this user.
    static CString GetFolder();
    // The profile name as one plain file name with ".dat" appended. Bytes
    // other than letters, digits and " !#&()+,-.=@[]^_{}~" become %XX, and so
    // does a leading "."; distinct names give distinct file names. A name
    // whose escaped form would be too long for a file name keeps a prefix of
    // it, then "%~" and a digest of the whole name.
    static CString FileName(const CString& profileName);
    // GetFolder() + FileName(); empty when there is no folder.
    static CString FilePath(const CString& profileName);
    // Writes what store puts into an archive to a new file (0600) in path's
    // folder and renames it over path. FALSE, path untouched, when anything
    // fails (store's exceptions included).
    static BOOL StoreFile(const CString& path, const std::function<void(CArchive&)>& store);
    // Loads the regular file path through load. FALSE when it cannot be
    // opened or read, or when load throws.
    static BOOL LoadFile(const CString& path, const std::function<void(CArchive&)>& load);
    // Deletes the file; FALSE when it was not there or could not be deleted.
    static BOOL RemoveFile(const CString& path);

private:
    std::vector<CFTPDir*> m_folders;
};

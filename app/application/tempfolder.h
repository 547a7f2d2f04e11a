// CTempFolder: the program's private folder for temporary files (listings,
// files opened or dragged out), marked as in use by a lock file that this
// process holds for the whole run. Several instances may share the folder;
// each holds its own lock file there.
#pragma once

#include <mutex>

#include "cstring.h"
#include "wintypes.h"

class CTempFolder {
public:
    CTempFolder() = default;
    // Closes the lock file; the file itself stays for the next clean-up.
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // The default folder, with a trailing "/": $XDG_RUNTIME_DIR/kivo/ when
    // XDG_RUNTIME_DIR is set, else the system temporary directory +
    // "kivo-<uid>/".
    static CString DefaultPath();

    // Takes Settings "TmpPath" (or the default), creates the folder 0700
    // when missing and creates and locks a lock file "TMP<hex>.TMP" in it.
    // A folder that is a link, not ours, or open to others is refused, and
    // the default folder is tried instead. On success the folder is written
    // back to "TmpPath" and becomes the listing files' folder; when both
    // fail, string 61601 is shown with the stop icon and the result is FALSE.
    BOOL Setup();

    // Deletes this process's lock file and tidies the folder: an empty
    // "kivodrop" folder, free lock files and "dirlist.txt" go; a lock file
    // that another process holds stops everything at once. With no other
    // files the folder is removed; otherwise, after string 61603 is answered
    // Yes (asked only when Settings "VerifyTempDelete" is not 0), every
    // other file (not folder) is deleted and the folder removed. Links are
    // never followed. Does nothing when no lock file is held, and deletes
    // nothing but its lock file when the folder is not private.
    void Clean();

    // The folder, always ending in "/"; empty before Setup. Any thread.
    CString GetPath() const;
    // Replaces the folder (a trailing "/" is added) for this process and
    // for the listing files. Any thread.
    void SetPath(const CString& path);

    bool IsLocked() const { return m_lockFd >= 0; }
    // The lock file's full path; empty when none is held.
    const CString& GetLockFilePath() const { return m_strLockFile; }

private:
    bool TryFolder(const CString& folder);
    void CloseLock();

    mutable std::mutex m_lock;  // guards m_strTempPath
    CString m_strTempPath;
    int m_lockFd = -1;
    CString m_strLockFile;
};

// Settings "CleanUpTemp" asks for a clean-up when the program ends.
bool CleanTempFolderOnExit();

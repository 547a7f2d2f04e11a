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

    // The folder the program makes its own inside the folder the user
    // chose: <chosen>/kivo-<uid>/. An empty choice (or the default folder
    // itself, as earlier versions stored it) means DefaultPath().
    static CString FolderFor(const CString& chosen);
    // The choice as it is kept: empty for the default.
    static CString ChosenFolder(const CString& setting);

    // Takes the folder chosen in Settings "TmpPath" (empty: the default),
    // creates the program's own folder in it 0700 when missing and creates
    // and locks a lock file "TMP<hex>.TMP" there. A choice that is not an
    // existing absolute folder, or an own folder that is a link, not ours or
    // open to others, is refused, and the default folder is tried instead.
    // "TmpPath" is left as the user typed it. On success the folder becomes
    // the listing files' folder; when both fail, string 61601 is shown with
    // the stop icon and the result is FALSE. UI thread.
    BOOL Setup();

    // Moves to the program's own folder inside chosen (as Setup would take
    // it): locks a lock file there first, then lets go of the old folder
    // (its lock file goes, and the folder when nothing else is left in it).
    // FALSE, with nothing changed, when the new folder cannot be used.
    // UI thread.
    BOOL MoveTo(const CString& chosen);
    // The choice in effect: what the user typed, empty for the default.
    const CString& GetChosen() const { return m_strChosen; }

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
    static bool UsableChoice(const CString& chosen);
    static int LockIn(const CString& folder, CString& name);
    bool TryFolder(const CString& folder);
    void CloseLock();

    mutable std::mutex m_lock;  // guards m_strTempPath
    CString m_strTempPath;
    int m_lockFd = -1;
    CString m_strLockFile;
    CString m_strChosen;
};

// Settings "CleanUpTemp" asks for a clean-up when the program ends.
bool CleanTempFolderOnExit();

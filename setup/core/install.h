// Installing the distribution: the files expanded (or copied) from the setup
// program's folder into the install folder and the system folder, checked
// first, one at a time, with the progress over the bytes of all sources.
//
// No windows: the wizard's copy page drives CopyInstallFiles on its copy
// thread through a CopyProgress.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "cstring.h"
#include "wintypes.h"

struct DistributionFile {
    LPCTSTR source;     // in the setup program's folder; a name ending in "_" is compressed
    LPCTSTR target;     // in the install folder, or in the system folder
    bool systemFolder;
    mode_t mode;        // of the installed file
};

// The distribution in the order of copying.
std::span<const DistributionFile> DistributionFiles();

// The folder the Destination page starts with: "AppPath" of the installed
// copy (HKEY_CURRENT_USER\Software\Corvane\Corvane\Settings) when it can
// be read, else ~/.local/opt/corvane.
CString DefaultInstallFolder();

// The progress bar's bounds are 16-bit: the divisor starts at 1 and doubles
// while total / divisor exceeds 65535.
ULONGLONG ProgressDivisor(ULONGLONG total);

// Both paths name one file (device and inode, links followed).
bool IsSameFile(LPCTSTR a, LPCTSTR b);

// Expands a compressed source (or copies any other unchanged) to destination:
// into a new file in destination's folder that is then renamed over it, so
// a failure leaves the old file as it was and a program that has the old
// file loaded keeps it. TRUE at once when both are the same file.
BOOL ExpandCopyFile(LPCTSTR source, LPCTSTR destination, mode_t mode);

// What the copy run reports; called on the copy thread.
class CopyProgress {
public:
    virtual ~CopyProgress() = default;
    virtual void SetRange(int upper) = 0;
    virtual void SetPosition(int position) = 0;
    // The file about to be copied (source and destination paths).
    virtual void ShowFile(const CString& copying, const CString& to) = 0;
    // A failure's message (stop icon); returns when it was seen.
    virtual void ShowError(const CString& text) = 0;
    // Asked between files: the user wants to stop.
    virtual bool CancelRequested() = 0;
};

enum class CopyResult { Succeeded, MissingSource, CopyFailed, Cancelled };

// Copies the distribution from sourceDir into installDir and systemDir
// (created when missing). installDir gets its trailing "/" here. Every source
// is looked for first: a missing one is named and nothing is copied. A file
// that cannot be copied is named and ends the run; the files before it stay.
CopyResult CopyInstallFiles(const CString& sourceDir, CString& installDir, const CString& systemDir,
                            CopyProgress& progress);

// The messages of the run.
CString MissingSourceText(const CString& source);
CString CopyFailedText(const CString& source);

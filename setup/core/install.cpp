#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "helpers.h"
#include "lz.h"
#include "reghelpers.h"

namespace {

constexpr DistributionFile kDistribution[] = {
    {"kivo_", "kivo", false, 0755},
    {"kivo.html_", "kivo.html", false, 0644},
    {"libkivores.so_", "libkivores.so", false, 0755},
    {"readme.txt", "readme.txt", false, 0644},
    {"kivo-setup", "kivo-setup", false, 0755},
    {"libkivoext.so_", "libkivoext.so", true, 0755},
};

CString WithSlash(const CString& folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == '/') return folder;
    return folder + "/";
}

struct Item {
    CString source;
    CString destination;
    ULONGLONG size;
    mode_t mode;
    bool systemFolder;
};

}  // namespace

std::span<const DistributionFile> DistributionFiles() { return kDistribution; }

CString DefaultInstallFolder() {
    CString folder = GetHomeDir();
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == '/') folder = folder.Left(folder.GetLength() - 1);
    folder += "/.local/opt/corvane";
    if (HKEY key = OpenRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Corvane\\Settings")) {
        CString appPath;
        if (ReadRegString(key, "AppPath", appPath) && !appPath.IsEmpty()) folder = appPath;
        RegCloseKey(key);
    }
    return folder;
}

ULONGLONG ProgressDivisor(ULONGLONG total) {
    ULONGLONG divisor = 1;
    while (total / divisor > 65535) divisor *= 2;
    return divisor;
}

bool IsSameFile(LPCTSTR a, LPCTSTR b) {
    struct stat sa, sb;
    return a && b && ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

BOOL ExpandCopyFile(LPCTSTR source, LPCTSTR destination, mode_t mode) {
    if (!source || !destination || !*destination) return FALSE;
    if (IsSameFile(source, destination)) return TRUE;  // already in place
    const int in = LZOpenFile(source, OF_READ);
    if (in < 0) return FALSE;
    std::string temp = (GetPathFolder(destination) + "." + GetPathFileName(destination) + ".XXXXXX").str();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        LZClose(in);
        return FALSE;
    }
    bool ok = LZCopy(in, out) >= 0 && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    LZClose(in);
    ok = ::close(out) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), destination) != 0) {
        ::unlink(temp.c_str());
        return FALSE;
    }
    return TRUE;
}

CString MissingSourceText(const CString& source) {
    CString text;
    text.Format("Unable to find file: %s\r\n\r\nThis file is required to complete the installation.", source.c_str());
    return text;
}

CString CopyFailedText(const CString& source) {
    CString text;
    text.Format("Unable to copy file: %s", source.c_str());
    return text;
}

CopyResult CopyInstallFiles(const CString& sourceDir, CString& installDir, const CString& systemDir,
                            CopyProgress& progress) {
    const CString from = WithSlash(sourceDir);
    const CString system = WithSlash(systemDir);
    installDir = WithSlash(installDir);

    std::vector<Item> items;
    ULONGLONG total = 0;
    for (const DistributionFile& f : kDistribution) {
        const CString source = from + f.source;
        WIN32_FIND_DATA data;
        if (!FindFileData(source, data)) {
            progress.ShowError(MissingSourceText(source));
            return CopyResult::MissingSource;
        }
        total += data.FileSize();
        items.push_back({source, (f.systemFolder ? system : installDir) + f.target, data.FileSize(), f.mode,
                         f.systemFolder});
    }

    const ULONGLONG divisor = ProgressDivisor(total);
    progress.SetRange(static_cast<int>(total / divisor));
    ULONGLONG done = 0;
    bool systemFolderMade = false;
    for (const Item& item : items) {
        if (progress.CancelRequested()) return CopyResult::Cancelled;
        progress.ShowFile(item.source, item.destination);
        if (item.systemFolder && !systemFolderMade) {
            CreateDirectoryPath(systemDir);  // a failure shows as the copy's
            systemFolderMade = true;
        }
        // A loaded shell library is replaced like any file (by rename), so
        // nothing is left for a restart.
        if (!ExpandCopyFile(item.source, item.destination, item.mode)) {
            progress.ShowError(CopyFailedText(item.source));
            return CopyResult::CopyFailed;
        }
        done += item.size;
        progress.SetPosition(static_cast<int>(done / divisor));
    }
    progress.SetPosition(static_cast<int>(total / divisor));
    return CopyResult::Succeeded;
}

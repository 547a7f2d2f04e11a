#include "importcommands.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filedlg.h>

#include <string>
#include <vector>

#include "conprofile.h"
#include "inifile.h"
#include "mainframe.h"
#include "msgbox.h"
#include "siteimport.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_OPEN_INPUT_FAILED = 61595;
constexpr UINT IDS_UNKNOWN_FILE_TYPE = 61610;
constexpr UINT IDS_ONE_PROFILE_IMPORTED = 61611;
constexpr UINT IDS_PROFILES_IMPORTED = 61612;
constexpr UINT IDS_IMPORT_TITLE = 61648;
constexpr UINT IDS_ARCHIVE_GENERIC = 61873;
constexpr UINT IDS_ARCHIVE_END_OF_FILE = 61875;
constexpr UINT IDS_ARCHIVE_BAD_INDEX = 61877;
constexpr UINT IDS_ARCHIVE_BAD_CLASS = 61878;
constexpr UINT IDS_ARCHIVE_BAD_SCHEMA = 61879;
constexpr UINT IDS_REPLACE_STORED_PROFILES = 62470;
constexpr UINT IDS_PROFILES_IMPORTED_SOME_KEPT = 62471;

// The whole file, when it can be read and holds at most limit bytes.
bool ReadBounded(int fd, size_t limit, std::string& out) {
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<size_t>(n) > limit) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The question asked once when imported sites have stored profiles' names.
bool AskReplaceStored(int stored) {
    CString text;
    text.Format(LoadStringText(IDS_REPLACE_STORED_PROFILES), stored);
    return EngineMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ReportImport(const ImportTally& tally) {
    CString text;
    if (tally.kept > 0)
        text.Format(LoadStringText(IDS_PROFILES_IMPORTED_SOME_KEPT), tally.saved, tally.kept);
    else
        text.Format(LoadStringText(tally.saved == 1 ? IDS_ONE_PROFILE_IMPORTED : IDS_PROFILES_IMPORTED), tally.saved);
    EngineMessageBox(text, MB_ICONINFORMATION);
}

}  // namespace

CString AnyCasePattern(LPCTSTR name) {
    CString pattern;
    for (const char* p = name; p && *p; ++p) {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            pattern += CString(c);
            continue;
        }
        const char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
        pattern += "[";
        pattern += CString(lower);
        pattern += CString(upper);
        pattern += "]";
    }
    return pattern;
}

CString ImportFileFilter() {
    CString filter("WS_FTP (ws_ftp.ini)|");
    filter += AnyCasePattern("ws_ftp.ini");
    filter += "|CuteFTP (tree.dat)|";
    filter += AnyCasePattern("tree.dat");
    return filter;
}

CString TreeDatFaultText(CArchiveException::Cause cause, const CString& path) {
    UINT id = IDS_ARCHIVE_GENERIC;
    switch (cause) {
    case CArchiveException::badClass: id = IDS_ARCHIVE_BAD_CLASS; break;
    case CArchiveException::badSchema: id = IDS_ARCHIVE_BAD_SCHEMA; break;
    case CArchiveException::endOfFile: id = IDS_ARCHIVE_END_OF_FILE; break;
    case CArchiveException::badIndex: id = IDS_ARCHIVE_BAD_INDEX; break;
    default: break;
    }
    CString text = LoadStringText(id);
    const int at = text.Find("%1");
    if (at >= 0) text = text.Left(at) + path + text.Mid(at + 2);
    return text;
}

// ---- CMainFrame's import commands ----

void CMainFrame::OnToolsImport() {
    CString path;
    if (m_chooseImportFile) {
        if (!m_chooseImportFile(path)) return;
    } else {
        wxFileDialog dlg(this, wxString::FromUTF8(LoadStringText(IDS_IMPORT_TITLE).str()), wxEmptyString,
                         wxEmptyString, wxString::FromUTF8(ImportFileFilter().str()),
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return;
        path = dlg.GetPath().utf8_string().c_str();
    }
    CString name = path.Mid(path.ReverseFind('/') + 1);
    name.MakeUpper();
    if (name == "WS_FTP.INI") {
        ImportWsFtpIni(path);
    } else if (name == "TREE.DAT") {
        ImportTreeDat(path);
    } else {
        CString text;
        text.Format(LoadStringText(IDS_UNKNOWN_FILE_TYPE), name.c_str());
        EngineMessageBox(text, MB_ICONSTOP);
    }
}

BOOL CMainFrame::ImportWsFtpIni(LPCTSTR path) {
    CIniFile ini;
    if (!ini.Load(path)) {
        CString text;
        text.Format(LoadStringText(IDS_OPEN_INPUT_FAILED), path);
        EngineMessageBox(text, MB_ICONSTOP);
        return FALSE;
    }
    std::vector<CConProfile> profiles;
    for (const WsFtpSite& site : ReadWsFtpSites(ini)) profiles.push_back(ProfileFromWsFtpSite(site));
    ReportImport(SaveImportedProfiles(profiles, AskReplaceStored));
    return TRUE;
}

BOOL CMainFrame::ImportTreeDat(LPCTSTR path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (fd < 0) return FALSE;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FALSE;
    }
    std::vector<SiteRecord> sites;
    try {
        std::string bytes;
        const bool whole = ReadBounded(fd, kMaxTreeDatBytes, bytes);
        ::close(fd);
        if (!whole) throw CArchiveException(CArchiveException::genericException, path);
        CArchive ar(CArchive::load, bytes, path);
        sites = ReadTreeDatSites(ar);
    } catch (const CArchiveException& e) {
        EngineMessageBox(TreeDatFaultText(e.m_cause, path), MB_ICONSTOP);
        return TRUE;
    }
    std::vector<CConProfile> profiles;
    for (const SiteRecord& site : sites) profiles.emplace_back(site);
    ReportImport(SaveImportedProfiles(profiles, AskReplaceStored));
    return TRUE;
}

#include "sampleprofiles.h"

#include "conprofile.h"
#include "cstring.h"
#include "registry.h"

namespace {

struct SampleRow {
    LPCTSTR name;
    LPCTSTR host;
    LPCTSTR initialFolder;
    LPCTSTR description;
};

constexpr SampleRow kSamples[] = {
    {"Winsite", "ftp.winsite.com", "", "Large archive of Windows 3.x, 95 and NT programs and utilities"},
    {"Papa WinSock-L", "papa.indstate.edu", "/winsock-l", "Archive of Winsock programs and utilities"},
    {"Walnut Creek", "ftp.cdrom.com", "", "The Walnut Creek CDROM on line"},
    {"CICA", "ftp.cica.indiana.edu", "", "Center for Innovative Computer Applications"},
    {"OAK Repository", "oak.oakland.edu", "",
     "Archive of public domain, freeware and shareware programs for MS-DOS, Windows 3.x and 95"},
    {"SunSite UNC", "sunsite.unc.edu", "", "Lots of UNIX stuff!"},
    {"SimTel", "ftp.simtel.net", "/SimTel", "Huge software repository of games, MS-DOS, Windows and OS/2 software"},
    {"UK Winsock Archive", "micros.hensa.ac.uk", "",
     "Archive of Winsock programs and utilities, located in the United Kingdom"},
    {"NCSA", "ftp.ncsa.uiuc.edu", "", "The National Center for Supercomputer Applications"},
    {"Microsoft", "ftp.microsoft.com", "", "Microsoft Corporation's ftp site"},
    {"Netscape", "ftp.netscape.com", "", "Get the latest copies of Navigator and Atlas!"},
    {"Intel", "ftp.intel.com", "", "Intel files and support"},
    {"Qualcomm", "ftp.qualcomm.com", "", "Eudora support"},
    {"Happy Puppy", "ftp.happypuppy.com", "", "Happy Puppy Games"},
};

// Creates or opens subKey below parent, then closes parent (unless a root).
HKEY OpenChild(HKEY parent, LPCTSTR subKey) {
    HKEY child = nullptr;
    LONG rc = RegCreateKeyEx(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                             &child, nullptr);
    RegCloseKey(parent);
    return rc == ERROR_SUCCESS ? child : nullptr;
}

bool WriteText(HKEY key, LPCTSTR name, const CString& text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCTSTR>(text)),
                         static_cast<DWORD>(text.GetLength() + 1)) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, LPCTSTR name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

void WriteValues(HKEY key, LPCTSTR host, LPCTSTR user, LPCTSTR password, LPCTSTR initialFolder,
                 LPCTSTR description) {
    CString login(user);
    if (login.IsEmpty()) login = "anonymous";
    CString upper = login;
    upper.MakeUpper();
    const bool anonymous = upper == "ANONYMOUS";
    if (!WriteText(key, "Host", host)) return;
    if (!WriteText(key, "Login", login)) return;
    if (anonymous && !WriteText(key, "Type", EncodePassword(password))) return;
    if (!WriteText(key, "InitialPath", initialFolder)) return;
    if (!WriteDword(key, "AnonLogin", anonymous ? 1 : 0)) return;
    if (description) WriteText(key, "Description", description);
}

}  // namespace

BOOL WriteSampleProfile(LPCTSTR name, LPCTSTR host, LPCTSTR user, LPCTSTR password, LPCTSTR initialFolder,
                        LPCTSTR description) {
    // One key name only: "\" would reach into another profile's key.
    if (!CConProfile::IsValidName(name)) return FALSE;
    HKEY key = HKEY_CURRENT_USER;
    for (LPCTSTR part : {"Software", "Corvane", "Profiles", name}) {
        key = OpenChild(key, part);
        if (!key) return FALSE;
    }
    WriteValues(key, host ? host : "", user ? user : "", password ? password : "",
                initialFolder ? initialFolder : "", description);
    RegCloseKey(key);
    return TRUE;
}

BOOL CreateSampleProfiles() {
    for (const SampleRow& row : kSamples)
        WriteSampleProfile(row.name, row.host, "anonymous", "", row.initialFolder, row.description);
    return TRUE;
}

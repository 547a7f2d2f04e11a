// The site lists of two other FTP clients, read into connection profiles:
// WS_FTP's ws_ftp.ini (an initialisation file, one section per site) and
// CuteFTP's tree.dat (an archive: a list of folder-tree entries, then a list
// of host records). Reading never touches the profile store; saving does.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "archive.h"
#include "conprofile.h"
#include "cstring.h"
#include "inifile.h"
#include "wintypes.h"

// The base of the two classes a tree.dat file may name; no other class is
// read from one.
class CSiteListObject : public CObject {
public:
    static const CRuntimeClass classCSiteListObject;
};

// One entry of CuteFTP's folder tree: read and dropped.
class TreeItem : public CSiteListObject {
    DECLARE_SERIAL(TreeItem)
public:
    void Serialize(CArchive& ar) override;

    CString m_strText;
    WORD m_words[7] = {};
};

// One site of CuteFTP's list, its password in clear text once read.
class CHostRec : public CSiteListObject {
    DECLARE_SERIAL(CHostRec)
public:
    void Serialize(CArchive& ar) override;

    SiteRecord m_site;
};

// One section of ws_ftp.ini.
struct WsFtpSite {
    CString name;
    CString host;
    CString user;
    CString password;  // in clear
    CString remoteFolder;
    CString localFolder;
    CString comment;
    BOOL passive = FALSE;
};

// WS_FTP's stored password form: two hexadecimal digits per character, each
// code raised by an amount that grows with its position; a single digit
// left at the end is read alone. A code that decodes to 0 ends it.
CString DecodeWsFtpPassword(std::string_view stored);
// CuteFTP's password form of single bytes, one character for one; a code
// that unscrambles to 0 ends it.
CString UnscrambleCuteFtpPassword(std::string_view stored);
// (Both give UTF-8: the clear bytes are Windows-1252.)

// Every section except "", "_config_" and "WS_FTP" (exactly so), in file
// order. PWD is decoded unless UID is exactly "anonymous".
std::vector<WsFtpSite> ReadWsFtpSites(const CIniFile& ini);
// The profile a section becomes: anonymous only for the user "anonymous".
CConProfile ProfileFromWsFtpSite(const WsFtpSite& site);

// The largest tree.dat file read.
constexpr size_t kMaxTreeDatBytes = 8u << 20;

// The host records of a tree.dat file read through a loading archive, in
// the order of its second list (a record the list names twice comes once).
// Anything malformed throws CArchiveException; every object read is freed
// either way.
std::vector<SiteRecord> ReadTreeDatSites(CArchive& ar);

// What saving an import did.
struct ImportTally {
    int saved = 0;  // profiles saved
    int kept = 0;   // sites left out for a profile of the same name
};

// Saves the profiles in order. When some have the name of a stored profile,
// replaceStored is asked once with how many: true replaces those, false
// keeps them and leaves those sites out. A site with the name of one before
// it in the list is left out too. A failed save is not counted.
ImportTally SaveImportedProfiles(std::vector<CConProfile>& profiles,
                                 const std::function<bool(int stored)>& replaceStored);

#include "desktoptypes.h"

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/mimetype.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

namespace {

// The untranslated <comment> of the type's shared-mime-info record.
wxString MimeComment(const wxString& mimeType) {
    wxString home, dirs;
    if (!wxGetEnv("XDG_DATA_HOME", &home) || home.empty()) home = wxGetHomeDir() + "/.local/share";
    if (!wxGetEnv("XDG_DATA_DIRS", &dirs) || dirs.empty()) dirs = "/usr/local/share:/usr/share";
    wxArrayString folders = wxStringTokenize(home + ":" + dirs, ":", wxTOKEN_STRTOK);
    for (const wxString& folder : folders) {
        std::ifstream in((folder + "/mime/" + mimeType + ".xml").utf8_string());
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = text.str();
        const auto start = xml.find("<comment>");
        if (start == std::string::npos) continue;
        const auto end = xml.find("</comment>", start);
        if (end == std::string::npos) continue;
        wxString comment = wxString::FromUTF8(xml.substr(start + 9, end - start - 9));
        comment.Replace("&lt;", "<");
        comment.Replace("&gt;", ">");
        comment.Replace("&quot;", "\"");
        comment.Replace("&apos;", "'");
        comment.Replace("&amp;", "&");
        return comment;
    }
    return {};
}

wxBitmap ThemePicture(const wxArrayString& names, const wxString& file, int size) {
    for (const wxString& name : names) {
        if (name.empty()) continue;
        const wxBitmap bitmap = wxArtProvider::GetBitmap(name, wxART_LIST, wxSize(size, size));
        if (!bitmap.IsOk()) continue;
        // A plain copy of the pixels, whatever the theme handed out.
        const wxImage image = bitmap.ConvertToImage();
        if (image.IsOk()) return wxBitmap(image.Scale(size, size, wxIMAGE_QUALITY_HIGH));
    }
    wxImage image;
    if (!file.empty() && wxFileExists(file) && image.LoadFile(file) && image.IsOk())
        return wxBitmap(image.Scale(size, size, wxIMAGE_QUALITY_HIGH));
    return wxBitmap();
}

// The extensions the database knows, lower-cased, gathered once: the
// database goes through every type's extensions for each one asked for.
const std::unordered_set<std::string>& KnownExtensions() {
    static const std::unordered_set<std::string> known = [] {
        std::unordered_set<std::string> extensions;
        wxArrayString mimeTypes;
        wxTheMimeTypesManager->EnumAllFileTypes(mimeTypes);
        for (const wxString& mimeType : mimeTypes) {
            std::unique_ptr<wxFileType> fileType(wxTheMimeTypesManager->GetFileTypeFromMimeType(mimeType));
            wxArrayString own;
            if (!fileType || !fileType->GetExtensions(own)) continue;
            for (const wxString& extension : own) extensions.insert(extension.Lower().utf8_string());
        }
        return extensions;
    }();
    return known;
}

}  // namespace

bool LookUpDesktopFileType(const wxString& extension, DesktopFileType& type) {
    if (extension.empty() || !KnownExtensions().count(extension.Lower().utf8_string())) return false;
    std::unique_ptr<wxFileType> fileType(wxTheMimeTypesManager->GetFileTypeFromExtension(extension.Lower()));
    if (!fileType) return false;
    wxString mimeType;
    fileType->GetMimeType(&mimeType);
    fileType->GetDescription(&type.description);
    if (type.description.empty() && !mimeType.empty()) type.description = MimeComment(mimeType);

    // Theme names: the one the database points at, the type's own, its
    // generic one.
    wxArrayString names;
    wxIconLocation location;
    wxString file;
    if (fileType->GetIcon(&location)) {
        file = location.GetFileName();
        names.push_back(wxFileName(file).GetName());
    }
    wxString ownName = mimeType;
    ownName.Replace("/", "-");
    names.push_back(ownName);
    if (!mimeType.empty()) names.push_back(mimeType.BeforeFirst('/') + "-x-generic");
    type.large = ThemePicture(names, file, 32);
    type.small = ThemePicture(names, file, 16);
    return true;
}

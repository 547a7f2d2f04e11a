// File types from the desktop: the MIME database gives an extension's type
// name and the icon theme its pictures.
#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

struct DesktopFileType {
    wxString description;  // e.g. "plain text document"; empty when the database has none
    wxBitmap large;        // 32 x 32, or invalid when the theme has no picture
    wxBitmap small;        // 16 x 16
};

// The type of files with that extension (without its leading period, any
// case); FALSE when the MIME database does not know it.
bool LookUpDesktopFileType(const wxString& extension, DesktopFileType& type);

// The program's string table: texts looked up by their numeric ids. Each
// module registers its table once at static initialisation.
#pragma once

#include "wintypes.h"

struct StringResource {
    UINT id;
    const char* text;
};

// Adds a table; later registrations win for the same id.
void RegisterStringTable(const StringResource* table, size_t count);
// The text for the id, or nullptr.
const char* FindStringResource(UINT id);

class CString;
// The text for the id as a CString ("" when unknown).
CString LoadStringText(UINT id);

// The program's string table.
#include "strtable.h"

namespace {
const StringResource kStrings[] = {
    {61645, "Connection Closed\r\n"},
    {61646, "Connection Established\r\n"},
    {61655, "Connection attempt timed out\r\n"},
    {62000, "Reply too long; the connection is dropped\r\n"},
    {62001, "Command refused: it holds a line break or NUL character\r\n"},
};

struct Registrar {
    Registrar() { RegisterStringTable(kStrings, sizeof kStrings / sizeof kStrings[0]); }
};
}  // namespace

// Referenced by the string table so that the registration is always linked.
void RegisterBuiltinStrings() { static Registrar r; }

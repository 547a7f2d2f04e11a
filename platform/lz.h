// LZ expansion: a file compressed in the SZDD format is expanded, any other
// file is copied unchanged. Handles are file descriptors (close-on-exec).
#pragma once

#include "wintypes.h"

// Open styles of LZOpenFile.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_CREATE = 0x1000;  // created or truncated, mode 0666 less the umask

// Errors (negative results).
constexpr LONGLONG LZERROR_BADINHANDLE = -1;
constexpr LONGLONG LZERROR_BADOUTHANDLE = -2;
constexpr LONGLONG LZERROR_READ = -3;   // unreadable, or a compressed file that is damaged or cut short
constexpr LONGLONG LZERROR_WRITE = -4;
constexpr LONGLONG LZERROR_GLOBALLOC = -5;
constexpr LONGLONG LZERROR_UNKNOWNALG = -8;

// A handle (>= 0), or LZERROR_BADINHANDLE (OF_READ) / LZERROR_BADOUTHANDLE.
int LZOpenFile(LPCTSTR path, UINT style);
// Reads source from its start (a pipe from where it is, as a plain file)
// and writes the expanded (or copied) bytes at dest's position. The number
// of bytes written, or an LZERROR_ value; after an error dest may hold part
// of the output.
LONGLONG LZCopy(int source, int dest);
void LZClose(int handle);

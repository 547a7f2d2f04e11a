// Tools/Import: the site lists of WS_FTP (ws_ftp.ini) and CuteFTP (tree.dat)
// become connection profiles. The CMainFrame members live in
// importcommands.cpp; these are their rules.
#pragma once

#include "archive.h"
#include "cstring.h"
#include "wintypes.h"

// A file-dialog pattern that matches the name in any case ("ab.c" gives
// "[aA][bB].[cC]").
CString AnyCasePattern(LPCTSTR name);
// The open dialog's filter: one entry per importable file.
CString ImportFileFilter();
// The message for a tree.dat file that could not be read, naming path.
CString TreeDatFaultText(CArchiveException::Cause cause, const CString& path);

// Remote path forms. The program writes a remote folder as a path that begins
// and ends with "/" (with the VMS device and its colon in front on VMS
// servers); these functions read a PWD reply into that form, turn it into the
// bracket form VMS servers want, and resolve a path the user typed.
#pragma once

#include "cstring.h"

// Server types 2 and 6 (VMS MultiNet, VAX/VMS) use the VMS path forms.
bool IsVmsServer(int serverType);

struct PwdFolder {
    CString folder;     // the folder ending in "/"; "" when the reply names none
    CString vmsDevice;  // VMS servers: the device with its colon ("" without one)
};

// The folder of a 257 reply to PWD, given the reply text after "257 ". The
// folder is the quoted string of RFC 959 (a doubled quote inside stands for
// one); what follows its closing quote is comment. On Windows NT servers
// backslashes become "/"; on VMS servers USER1:[SMITH.WORK] becomes
// USER1:/SMITH/WORK/.
PwdFolder ParsePwdReply(const CString& text, int serverType);

// The VMS form of a program path: /pub/docs/read.me is [pub.docs]read.me,
// /pub/docs/ is [pub.docs], / is [000000], /read.me is [000000]read.me. A
// device in the path is kept; otherwise vmsDevice goes in front. A bare name
// is left as it is.
CString ToVmsPath(const CString& path, const CString& vmsDevice);

// A path the user typed, resolved against the base folder: a text with "~"
// from its first "~" on (the server knows home folders), a text with a
// device unchanged, an absolute path behind the device, a relative one
// behind the base. "." and ".." are left for the server.
CString ResolvePath(const CString& path, const CString& base, const CString& vmsDevice);

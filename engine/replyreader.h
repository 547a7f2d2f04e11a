// Splitting the control connection's byte stream into reply lines and finding
// the end of each reply (RFC 959: after a first line "xyz-" the reply ends at
// the first line that begins with "xyz" and a blank).
#pragma once

#include <cstddef>

#include "cstring.h"

constexpr size_t kMaxReplyLine = 64 * 1024;   // one line, and bytes buffered without a line end
constexpr size_t kMaxReplyBytes = 1 << 20;    // all lines of one reply

struct ReplyState {
    char code[3] = {0, 0, 0};  // the code of an open multi-line reply
    bool multiLine = false;
    size_t bytes = 0;          // bytes of the reply so far
};

enum class ReplyLine { Continuation, Final, TooLong };

// Cuts the first complete line off the front of buffer into line, ending it in
// CR LF (a bare LF is taken as a line end too) and dropping NUL bytes. FALSE
// when the buffer holds no complete line.
bool CutReplyLine(CString& buffer, CString& line);

// Classifies the next line of a reply and advances the state; after Final or
// TooLong the state is ready for the next reply.
ReplyLine ClassifyReplyLine(const CString& line, ReplyState& state);

// TRUE when the reply (its final line) begins with the three characters.
inline bool ReplyCodeIs(const CString& reply, const char* code) { return reply.Left(3) == code; }

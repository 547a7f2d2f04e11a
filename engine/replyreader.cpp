/*
 * Turns buffered control-connection bytes into lines and finds where each reply ends. CutReplyLine
 * takes one line off the buffer per call; ClassifyReplyLine judges the lines in order, with
 * ReplyState carrying the open code and the byte total from one to the next.
 */
#include "replyreader.h"

#include <algorithm>
#include <cstring>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool HasCode(const CString& line) {
    return line.GetLength() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}
}  // namespace

bool CutReplyLine(CString& buffer, CString& line) {
    std::string& buf = buffer.str();
    size_t lf = buf.find('\n');
    if (lf == std::string::npos) return false;
    // For "220 Hi" with CR LF, lf is 7 and end is 6, so the CR is not doubled below.
    size_t end = (lf > 0 && buf[lf - 1] == '\r') ? lf - 1 : lf;
    std::string text = buf.substr(0, end);
    buf.erase(0, lf + 1);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    line = CString(std::move(text) + "\r\n");
    return true;
}

ReplyLine ClassifyReplyLine(const CString& line, ReplyState& state) {
    state.bytes += static_cast<size_t>(line.GetLength());
    // The + 2 leaves room for the CR LF that CutReplyLine adds.
    if (state.bytes > kMaxReplyBytes || static_cast<size_t>(line.GetLength()) > kMaxReplyLine + 2) {
        state = ReplyState{};
        return ReplyLine::TooLong;
    }
    if (state.multiLine) {
        // Only "xyz " (or a bare "xyz") with the opening code ends the reply.
        const bool same = line.GetLength() >= 3 && std::memcmp(line.c_str(), state.code, 3) == 0;
        // After "230-", the lines "230-more" and "231 x" continue the reply and "230 Done" ends
        // it.
        const char fourth = line.GetLength() > 3 ? line[3] : '\r';
        if (same && (fourth == ' ' || fourth == '\r')) {
            state = ReplyState{};
            return ReplyLine::Final;
        }
        return ReplyLine::Continuation;
    }
    // A dash without a three-digit code before it continues the reply but opens no multi-line
    // state.
    if (line.GetLength() > 3 && line[3] == '-') {
        if (HasCode(line)) {
            std::memcpy(state.code, line.c_str(), 3);
            state.multiLine = true;
        }
        return ReplyLine::Continuation;
    }
    if (line.GetLength() > 0 && line[0] == ' ') return ReplyLine::Continuation;
    state = ReplyState{};
    return ReplyLine::Final;
}

// Feeds arbitrary bytes, in arbitrary pieces, through the reply reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replyreader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CString buffer;
    ReplyState state;
    CString line;
    std::size_t pos = 0;
    while (pos < size) {
        // The first byte of each piece says how long the piece is.
        std::size_t n = 1 + data[pos] % 64;
        ++pos;
        if (n > size - pos) n = size - pos;
        buffer.str().append(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        while (CutReplyLine(buffer, line)) {
            if (line.GetLength() < 2 || line.Right(2) != "\r\n") __builtin_trap();
            if (line.str().find('\0') != std::string::npos) __builtin_trap();
            if (ClassifyReplyLine(line, state) == ReplyLine::TooLong && state.multiLine) __builtin_trap();
        }
        if (static_cast<std::size_t>(buffer.GetLength()) > kMaxReplyLine) buffer.Empty();
    }
    return 0;
}

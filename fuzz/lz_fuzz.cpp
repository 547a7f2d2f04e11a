// Feeds files through LZ expansion as the setup reads its distribution.
//
// Checked: the result is an error or the number of bytes written; a file
// without the SZDD signature comes out unchanged; a compressed one never
// yields more than the length its header gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lz.h"

namespace {

int MemFile(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("lz", MFD_CLOEXEC);
    if (fd < 0) __builtin_trap();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    return fd;
}

bool Compressed(const uint8_t* data, size_t size) {
    return size >= 8 && (std::memcmp(data, "SZDD\x88\xF0\x27\x33", 8) == 0 ||
                         std::memcmp(data, "SZ \x88\xF0\x27\x33\xD1", 8) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int in = MemFile(data, size);
    const int out = MemFile(nullptr, 0);
    const LONGLONG n = LZCopy(in, out);
    const off_t end = ::lseek(out, 0, SEEK_END);
    if (n >= 0 && n != end) __builtin_trap();
    if (!Compressed(data, size)) {
        if (n != static_cast<LONGLONG>(size)) __builtin_trap();
        std::string copy(size, '\0');
        if (size && ::pread(out, copy.data(), size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
        if (std::memcmp(copy.data(), data, size) != 0) __builtin_trap();
    } else if (size >= 14 && data[2] == 'D') {
        const uint32_t length = data[10] | data[11] << 8 | data[12] << 16 | static_cast<uint32_t>(data[13]) << 24;
        if (n > static_cast<LONGLONG>(length)) __builtin_trap();
    }
    LZClose(in);
    LZClose(out);
    return 0;
}

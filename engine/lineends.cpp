/*
 * Both conversions copy whole runs between line-end bytes; only network to local carries state
 * across blocks, so each stream needs its own CTextToLocal, fed in order and ended with Finish.
 */
#include "lineends.h"

#include <cstring>

size_t CTextToLocal::Convert(const char* data, size_t size, char* out) {
    char* o = out;
    size_t i = 0;
    // An empty block leaves the CR held. Blocks "a\r" and "b" give "a", then "\rb": two bytes from
    // one, hence the spare byte in out.
    if (m_bHeldCR && size > 0) {
        m_bHeldCR = false;
        if (data[0] != '\n') *o++ = '\r';
    }
    while (i < size) {
        const void* cr = std::memchr(data + i, '\r', size - i);
        const size_t run = cr ? static_cast<size_t>(static_cast<const char*>(cr) - (data + i)) : size - i;
        std::memcpy(o, data + i, run);
        o += run;
        i += run;
        if (i == size) break;
        // data[i] is a CR.
        if (i + 1 == size) {
            m_bHeldCR = true;
            ++i;
        } else if (data[i + 1] == '\n') {
            ++i;  // the LF is copied with the next run
        } else {
            *o++ = '\r';
            // Steps past this CR only, so a second CR is tested afresh: CR CR LF becomes CR LF.
            ++i;
        }
    }
    return static_cast<size_t>(o - out);
}

size_t CTextToLocal::Finish(char* out) {
    if (!m_bHeldCR) return 0;
    m_bHeldCR = false;
    *out = '\r';
    return 1;
}

// Each LF is handled alone, so blocks may be cut anywhere.
size_t TextToNetwork(const char* data, size_t size, char* out) {
    char* o = out;
    size_t i = 0;
    while (i < size) {
        const void* lf = std::memchr(data + i, '\n', size - i);
        const size_t run = lf ? static_cast<size_t>(static_cast<const char*>(lf) - (data + i)) : size - i;
        std::memcpy(o, data + i, run);
        o += run;
        i += run;
        if (i == size) break;
        *o++ = '\r';
        *o++ = '\n';
        ++i;
    }
    return static_cast<size_t>(o - out);
}

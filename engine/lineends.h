// Line ends of text moved in ASCII mode: the network form ends a line with
// CR LF, the local form with LF.
#pragma once

#include <cstddef>

// Network form to local form: every CR LF becomes LF; a CR not followed by
// LF stays as it is. A block may end between the CR and the LF: the CR is
// held until the next block (or the end) shows what follows it.
class CTextToLocal {
public:
    // Converts size bytes into out, which has room for size + 1 bytes; the
    // bytes written.
    size_t Convert(const char* data, size_t size, char* out);
    // At the end of the data: writes a held CR into out (room for 1 byte);
    // the bytes written.
    size_t Finish(char* out);

private:
    bool m_bHeldCR = false;
};

// Local form to network form: every LF becomes CR LF (a CR is text and
// stays, so a local CR LF goes as CR CR LF and comes back as it was). out
// has room for 2 * size bytes; the bytes written.
size_t TextToNetwork(const char* data, size_t size, char* out);

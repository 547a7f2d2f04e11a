// How fast the listing-line parser reads a large listing: the time, the
// heap allocations and (under callgrind) the instructions per line, beside
// the floor of merely cutting the same bytes into lines and beside a minimal
// parser that only finds each line's name and size.
//
// One million lines of mixed forms (UNIX with and without group, links,
// devices, years and times; Windows NT; VMS; MACOS; generic) are generated
// in memory as a thousand listings, each with its own server type. Passes
// over the same bytes, each the best of several runs:
//   split       cut into lines at CR LF (views, nothing copied): the floor
//   split+copy  cut into lines and copy each, as the folder's reader does
//   minimal     cut into lines, find the name and size columns by counting
//               blanks and copy the name into a small fixed struct: a peer
//               that reads far less than the parser (no dates, no owner)
//   parse       cut into lines and build an entry from each (allocated and
//               freed, as the folder does with a line it drops)
// Allocations are counted by the global operator new of this program.
//
//   listing_parser_bench [runs] [split|copy|minimal|parse]
//
// Run a Release build. With a pass named, only that pass runs (for a
// profiler); bench/listing_parser_bench.sh runs each under callgrind,
// counting only the pass function (--toggle-collect=*RunPass*), and divides
// its instruction total by the line count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cstring.h"
#include "ftpcontrol.h"
#include "ftpitem.h"

namespace {

constexpr int kListings = 1000;
constexpr int kLinesPerListing = 1000;
constexpr std::string_view kParent = "/pub/mirror/releases/";

struct Listing {
    size_t offset, length;
    int type;
};

struct Corpus {
    std::string text;
    std::vector<Listing> listings;
    size_t lines = 0;
};

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kVmsMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

class Generator {
public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }

    std::string UnixDate() {
        char buf[32];
        if (Pick(3) == 0) snprintf(buf, sizeof buf, "%s %2d  %d", kMonths[Pick(12)], 1 + Pick(28), 1995 + Pick(28));
        else snprintf(buf, sizeof buf, "%s %2d %02d:%02d", kMonths[Pick(12)], 1 + Pick(28), Pick(24), Pick(60));
        return buf;
    }

    std::string UnixLine(int i) {
        char buf[256];
        unsigned long long size = Pick(10) == 0 ? (5ull << 30) + m_rng() : m_rng() % 100000000;
        std::string date = UnixDate();
        switch (Pick(6)) {
        case 0:
            snprintf(buf, sizeof buf, "drwxr-xr-x   %2d user%-4d staff   %10d %s folder-%d", 2 + Pick(9), Pick(50),
                     4096, date.c_str(), i);
            break;
        case 1:
            snprintf(buf, sizeof buf, "lrwxrwxrwx    1 root     root     %10d %s link-%d.so -> target-%d.so.1", 12,
                     date.c_str(), i, i);
            break;
        case 2:
            snprintf(buf, sizeof buf, "-rw-r--r--    1 %-8d          %10llu %s file %d with blanks.txt", Pick(2000),
                     size, date.c_str(), i);
            break;
        case 3:
            snprintf(buf, sizeof buf, "crw-rw-rw-    1 root     sys       %3d, %3d %s dev%d", Pick(200), Pick(200),
                     date.c_str(), i);
            break;
        default:
            snprintf(buf, sizeof buf, "-rw-r--r--    1 ftp      ftp      %10llu %s release-%d.tar.gz", size,
                     date.c_str(), i);
            break;
        }
        return buf;
    }

    std::string NtLine(int i) {
        char buf[160];
        int hour = 1 + Pick(12);
        const char* ampm = Pick(2) ? "AM" : "PM";
        if (Pick(5) == 0)
            snprintf(buf, sizeof buf, "%02d-%02d-%02d  %02d:%02d%s       <DIR>          Folder %d", 1 + Pick(12),
                     1 + Pick(28), Pick(100), hour, Pick(60), ampm, i);
        else
            snprintf(buf, sizeof buf, "%02d-%02d-%02d  %02d:%02d%s %20llu setup-%d.exe", 1 + Pick(12), 1 + Pick(28),
                     Pick(100), hour, Pick(60), ampm, static_cast<unsigned long long>(m_rng() % 1000000000), i);
        return buf;
    }

    std::string VmsLine(int i) {
        char buf[200];
        int used = Pick(5000);
        snprintf(buf, sizeof buf, "%s_%06d.%s;%d  %d/%d  %d-%s-%d %02d:%02d:%02d  [ANONYMOU,ANONYMOUS]  (RWED,RWED,RE,)",
                 Pick(8) ? "FILE" : "SUB", i, Pick(8) ? "TXT" : "DIR", 1 + Pick(9), used, used + Pick(9),
                 1 + Pick(28), kVmsMonths[Pick(12)], 1990 + Pick(30), Pick(24), Pick(60), Pick(60));
        return buf;
    }

    std::string MacLine(int i) {
        char buf[160];
        std::string date = UnixDate();
        if (Pick(4) == 0)
            snprintf(buf, sizeof buf, "drwxrwxr-x               folder      %3d %s Folder %d", Pick(500), date.c_str(),
                     i);
        else
            snprintf(buf, sizeof buf, "-rwxr-xr-x        0  %7d  %7d %s Document %d", Pick(9999999), Pick(9999999),
                     date.c_str(), i);
        return buf;
    }

    std::string GenericLine(int i) {
        char buf[120];
        snprintf(buf, sizeof buf, "%s-%d%s %d A description of entry %d", Pick(5) ? "name" : "dir", i,
                 Pick(5) ? "" : "/", Pick(100000), i);
        return buf;
    }

    // A type by weight: UNIX forms 60%, Windows NT 15%, VMS 10%, MACOS 5%,
    // generic 10%.
    int PickType() {
        int r = Pick(100);
        if (r < 40) return SERVER_OTHER;
        if (r < 50) return SERVER_UNIX_SVR4;
        if (r < 60) return SERVER_UNIX_AFS;
        if (r < 75) return SERVER_WINDOWS_NT;
        if (r < 82) return SERVER_VMS_MULTINET;
        if (r < 85) return SERVER_VMS_VAX;
        if (r < 90) return SERVER_MACOS;
        return SERVER_GENERIC;
    }

    std::string Line(int type, int i) {
        switch (type) {
        case SERVER_WINDOWS_NT: return NtLine(i);
        case SERVER_VMS_MULTINET: return VmsLine(i);
        case SERVER_VMS_VAX: {
            std::string l = VmsLine(i);  // tab separators between name, blocks and date
            size_t a = l.find("  "), b = l.find("  ", a + 2);
            l.replace(b, 2, "\t");
            l.replace(a, 2, "\t");
            return l;
        }
        case SERVER_MACOS: return MacLine(i);
        case SERVER_GENERIC: return GenericLine(i);
        default: return UnixLine(i);
        }
    }

private:
    std::mt19937_64 m_rng;
};

Corpus MakeCorpus() {
    Corpus c;
    Generator g(20240615);
    c.text.reserve(static_cast<size_t>(kListings) * kLinesPerListing * 72);
    for (int l = 0; l < kListings; ++l) {
        int type = g.PickType();
        size_t start = c.text.size();
        for (int i = 0; i < kLinesPerListing; ++i) {
            c.text += g.Line(type, l * kLinesPerListing + i);
            c.text += "\r\n";
        }
        c.listings.push_back({start, c.text.size() - start, type});
        c.lines += kLinesPerListing;
    }
    return c;
}

// Calls f(line) for each CR LF terminated line of the text.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 2;
    }
}

volatile unsigned long long g_sink;

unsigned long long SplitOnly(const Corpus& c) {
    unsigned long long sum = 0;
    for (const Listing& l : c.listings)
        ForEachLine(std::string_view(c.text).substr(l.offset, l.length), [&](std::string_view line) {
            sum += line.size() + static_cast<unsigned char>(line.empty() ? 0 : line.back());
        });
    return sum;
}

unsigned long long SplitAndCopy(const Corpus& c) {
    unsigned long long sum = 0;
    for (const Listing& l : c.listings)
        ForEachLine(std::string_view(c.text).substr(l.offset, l.length), [&](std::string_view line) {
            CString copy(line);
            sum += static_cast<unsigned>(copy.GetLength()) + static_cast<unsigned char>(copy.c_str()[0]);
        });
    return sum;
}

// --- The minimal peer ---

struct MinimalEntry {
    unsigned long long size;
    bool folder;
    char name[64];
};

bool IsGap(char c) { return c == ' ' || c == '\t'; }

// What follows the first n words of [p, end), the blanks after them skipped.
const char* SkipWords(const char* p, const char* end, int n) {
    for (int i = 0; i < n; ++i) {
        while (p < end && IsGap(*p)) ++p;
        while (p < end && !IsGap(*p)) ++p;
    }
    while (p < end && IsGap(*p)) ++p;
    return p;
}

unsigned long long LeadingNumber(const char* p, const char* end) {
    unsigned long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
    return v;
}

// The name and size columns by their place in each form; a line that does
// not have them as expected gives whatever text stands there.
void MinimalParse(int type, std::string_view line, MinimalEntry& e) {
    const char* p = line.data();
    const char* end = p + line.size();
    const char* name = p;
    const char* nameEnd = end;
    e.size = 0;
    e.folder = false;
    switch (type) {
    case SERVER_WINDOWS_NT: {
        const char* column = SkipWords(p, end, 2);
        e.folder = column < end && *column == '<';
        e.size = LeadingNumber(column, end);
        name = SkipWords(column, end, 1);
        break;
    }
    case SERVER_VMS_MULTINET:
    case SERVER_VMS_VAX: {
        const void* semi = std::memchr(p, ';', line.size());
        nameEnd = semi ? static_cast<const char*>(semi) : end;
        e.size = LeadingNumber(SkipWords(nameEnd, end, 1), end) * 450;
        break;
    }
    case SERVER_GENERIC: {
        const void* blank = std::memchr(p, ' ', line.size());
        nameEnd = blank ? static_cast<const char*>(blank) : end;
        break;
    }
    default: {
        e.folder = p < end && *p == 'd';
        const char* size = SkipWords(p, end, 4);
        e.size = LeadingNumber(size, end);
        name = SkipWords(size, end, 4);
        break;
    }
    }
    size_t n = static_cast<size_t>(nameEnd - name);
    if (n >= sizeof e.name) n = sizeof e.name - 1;
    std::memcpy(e.name, name, n);
    e.name[n] = '\0';
}

unsigned long long Minimal(const Corpus& c) {
    unsigned long long sum = 0;
    MinimalEntry e;
    for (const Listing& l : c.listings)
        ForEachLine(std::string_view(c.text).substr(l.offset, l.length), [&](std::string_view line) {
            MinimalParse(l.type, line, e);
            sum += e.size + std::strlen(e.name) + e.folder;
        });
    return sum;
}

unsigned long long Parse(const Corpus& c) {
    unsigned long long sum = 0;
    for (const Listing& l : c.listings) {
        int type = l.type;
        ForEachLine(std::string_view(c.text).substr(l.offset, l.length), [&](std::string_view line) {
            auto entry = std::make_unique<CFTPItem>(&type, kParent, line, nullptr);
            sum += entry->m_nSize + static_cast<unsigned>(entry->m_strName.GetLength());
        });
    }
    return sum;
}

enum class Pass { Split, Copy, Minimal, Parse };

struct PassInfo {
    Pass pass;
    const char* name;  // as printed
    const char* arg;   // as named on the command line
};

constexpr PassInfo kPasses[] = {
    {Pass::Split, "split", "split"},
    {Pass::Copy, "split+copy", "copy"},
    {Pass::Minimal, "minimal", "minimal"},
    {Pass::Parse, "parse", "parse"},
};

// One run of a pass; callgrind counts the instructions of this function and
// what it calls (bench/listing_parser_bench.sh).
[[gnu::noinline]] unsigned long long RunPass(Pass pass, const Corpus& c) {
    switch (pass) {
    case Pass::Split: return SplitOnly(c);
    case Pass::Copy: return SplitAndCopy(c);
    case Pass::Minimal: return Minimal(c);
    case Pass::Parse: return Parse(c);
    }
    return 0;
}

}  // namespace

// --- Counting heap allocations ---

namespace {
unsigned long long g_allocations = 0;

void* Allocate(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Measure {
    double seconds;      // the best run
    double allocations;  // per line, in one run
};

Measure Run(Pass pass, int runs, const Corpus& c) {
    Measure m{1e100, 0.0};
    for (int r = 0; r < runs; ++r) {
        const unsigned long long allocationsBefore = g_allocations;
        auto t0 = std::chrono::steady_clock::now();
        g_sink = g_sink + RunPass(pass, c);
        auto t1 = std::chrono::steady_clock::now();
        m.allocations = static_cast<double>(g_allocations - allocationsBefore) / static_cast<double>(c.lines);
        m.seconds = std::min(m.seconds, std::chrono::duration<double>(t1 - t0).count());
    }
    return m;
}

void Report(const char* name, const Measure& m, const Corpus& c, double floor) {
    std::printf("%-11s %9.1f ms %12.0f lines/s %9.1f MB/s %7.2fx the split floor %6.2f allocations/line\n", name,
                m.seconds * 1e3, c.lines / m.seconds, c.text.size() / m.seconds / 1e6, m.seconds / floor,
                m.allocations);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const PassInfo* only = nullptr;
    if (argc > 2) {
        for (const PassInfo& p : kPasses)
            if (std::string_view(argv[2]) == p.arg) only = &p;
        if (!only) {
            std::fprintf(stderr, "usage: listing_parser_bench [runs] [split|copy|minimal|parse]\n");
            return 2;
        }
    }
    Corpus c = MakeCorpus();
    if (only) {
        Measure m = Run(only->pass, runs, c);
        std::printf("%s %.1f ms, %.2f allocations/line, %zu lines\n", only->name, m.seconds * 1e3, m.allocations,
                    c.lines);
        return 0;
    }
    std::printf("%zu lines, %zu bytes, %zu listings, best of %d runs\n", c.lines, c.text.size(), c.listings.size(),
                runs);
    Measure measures[std::size(kPasses)];
    for (size_t i = 0; i < std::size(kPasses); ++i) measures[i] = Run(kPasses[i].pass, runs, c);
    for (size_t i = 0; i < std::size(kPasses); ++i) Report(kPasses[i].name, measures[i], c, measures[0].seconds);
    const double parse = measures[3].seconds;
    std::printf("parse / split = %.2f (target: at most 10), parse / minimal = %.2f\n", parse / measures[0].seconds,
                parse / measures[2].seconds);
    return 0;
}

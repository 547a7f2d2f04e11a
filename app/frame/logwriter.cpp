#include "logwriter.h"

#include <wx/textctrl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logqueue.h"
#include "settings.h"

namespace {

using Pos = std::uint64_t;  // a character's place among all characters the writer ever added

constexpr std::size_t kPublishEvery = 64;  // texts taken between hand-overs while the queue stays full
// The UI thread is asked to change the pane at most this often (ms), so that
// a flood leaves it time for painting, input and timers.
constexpr DWORD kUpdateInterval = 20;
constexpr std::uint64_t kCutSlack = 1024;  // the pane may grow this much past the limit before a cut

// Appends the UTF-8 text to out, one character per code point; a byte that
// starts no valid sequence becomes U+FFFD.
void AppendUtf8(std::string_view s, std::wstring& out) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        const std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                                : c >= 0xE0 && c <= 0xEF ? 3
                                : c >= 0xF0 && c <= 0xF4 ? 4
                                                         : 0;
        char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char d = s[i + k];
            ok = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        if (ok && len == 3) ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        if (ok && len == 4) ok = cp >= 0x10000 && cp <= 0x10FFFF;
        out += ok ? static_cast<wchar_t>(cp) : L'\uFFFD';
        i += ok ? len : 1;
    }
}

bool IsTrailingSpace(wchar_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The pane's text as the writer last handed it over, and what the pane holds.
// The writer publishes under the lock; the UI thread takes it from there.
class LogFeed {
public:
    // Writer: the text now covers [begin, end) and ends with added; selection
    // [selFrom, selTo). True when an update already waits for the UI thread,
    // which then shows this too.
    bool Publish(std::wstring& added, Pos begin, Pos end, Pos selFrom, Pos selTo) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending += added;
        added.clear();
        // Text already cut need not reach the pane; dropped in large steps only.
        if (m_pending.size() > 2 * (end - begin) + 8192) m_pending.erase(0, m_pending.size() - (end - begin));
        m_begin = begin;
        m_end = end;
        m_selFrom = selFrom;
        m_selTo = selTo;
        return m_told;
    }

    // Writer: an update is being posted; false when one still waits.
    bool Tell() {
        std::lock_guard<std::mutex> g(m_lock);
        return !std::exchange(m_told, true);
    }

    // UI thread: brings the pane up to the text last published.
    void Apply(wxTextCtrl& pane) {
        std::wstring pending;
        Pos begin, end, selFrom, selTo;
        {
            std::lock_guard<std::mutex> g(m_lock);
            pending.swap(m_pending);
            begin = m_begin;
            end = m_end;
            selFrom = m_selFrom;
            selTo = m_selTo;
            m_told = false;
        }
        // pending covers [end - size, end) and goes on from what the pane
        // holds; what was cut is removed from the pane and skipped in pending.
        const Pos keepFrom = std::min(begin, m_shownEnd);
        if (keepFrom > m_shownBegin) pane.Remove(0, static_cast<long>(keepFrom - m_shownBegin));
        const Pos pendingBegin = end - pending.size();
        const std::size_t skip = begin > pendingBegin ? begin - pendingBegin : 0;
        if (skip < pending.size()) pane.AppendText(wxString(pending.data() + skip, pending.size() - skip));
        m_shownBegin = begin;
        m_shownEnd = end;
        pane.SetSelection(static_cast<long>(selFrom - begin), static_cast<long>(selTo - begin));
        pane.ShowPosition(static_cast<long>(selTo - begin));
    }

private:
    std::mutex m_lock;
    std::wstring m_pending;  // published, not yet in the pane
    Pos m_begin = 0, m_end = 0, m_selFrom = 0, m_selTo = 0;
    bool m_told = false;
    Pos m_shownBegin = 0, m_shownEnd = 0;  // UI thread only
};

class LogWriter {
public:
    LogWriter(UiWindowHandle pane, UINT maxSize, bool highlight)
        : m_pane(std::move(pane)), m_maxSize(maxSize), m_highlight(highlight) {}

    void SetHighlight(bool on) { m_highlight = on; }

    // Adds one queued text to the pane's text, as the pane would show it
    // after that text alone.
    void Add(const CString& line) {
        if (m_end - m_begin > m_maxSize + kCutSlack) m_begin = m_end - m_maxSize;
        const std::size_t from = m_added.size();
        if (m_end != m_begin) m_added += L"\r\n";
        AppendUtf8(std::string_view(line.c_str(), line.GetLength()), m_added);
        std::size_t size = m_added.size();
        while (size > from && IsTrailingSpace(m_added[size - 1])) --size;
        m_added.resize(size);
        const std::size_t lastBreak = std::wstring_view(m_added).substr(from).find_last_of(L"\r\n");
        if (lastBreak != std::wstring_view::npos) m_lastRow = m_end + lastBreak + 1;
        m_end += size - from;
        if (m_lastRow < m_begin) m_lastRow = m_begin;
        m_changed = true;
    }

    // Hands what was added since the last call over to the UI thread, which
    // is asked for an update unless it was asked less than kUpdateInterval
    // ago; then PostDue() says when.
    void Publish() {
        if (m_changed) {
            m_changed = false;
            m_published = true;
            const Pos selTo = m_highlight ? m_end : m_lastRow;
            m_unposted = !m_feed->Publish(m_added, m_begin, m_end, m_lastRow, selTo);
        }
        PostWhenDue();
    }

    // Milliseconds until the update not yet asked for is due; INFINITE when none waits.
    DWORD PostDue() const {
        if (!m_unposted) return INFINITE;
        const DWORD since = GetTickCount() - m_lastPost;
        return since >= kUpdateInterval ? 0 : kUpdateInterval - since;
    }

    void PostWhenDue() {
        if (PostDue() != 0) return;
        m_unposted = false;
        m_lastPost = GetTickCount();
        if (!m_feed->Tell()) return;
        PostUiUpdate(m_pane, 0, [feed = m_feed](wxWindow& w) {
            if (auto* pane = dynamic_cast<wxTextCtrl*>(&w)) feed->Apply(*pane);
        });
    }

    // Hands everything over and waits until the pane shows it.
    void Flush() {
        Publish();
        if (!m_published) return;
        RunOnUiThread(m_pane, [feed = m_feed](wxWindow& w) {
            if (auto* pane = dynamic_cast<wxTextCtrl*>(&w)) feed->Apply(*pane);
        });
    }

private:
    UiWindowHandle m_pane;
    std::shared_ptr<LogFeed> m_feed = std::make_shared<LogFeed>();
    std::uint64_t m_maxSize;
    bool m_highlight;
    Pos m_begin = 0, m_end = 0;  // the pane's text
    Pos m_lastRow = 0;           // where its last row starts
    std::wstring m_added;        // added since the last hand-over
    bool m_changed = false;      // texts were taken since the last hand-over
    bool m_published = false;
    bool m_unposted = false;     // handed over, the UI thread not yet asked
    DWORD m_lastPost = GetTickCount() - kUpdateInterval;
};

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace

UINT LogWriterThread(LPVOID param) {
    const bool highlight = ReadSetting(settings::kLogHiLight) != 0;
    const UINT maxSize = ReadSetting(settings::kMaxFtpLogSize);
    WriteSetting(settings::kMaxFtpLogSize, static_cast<int>(maxSize));
    auto* params = static_cast<LogWriterParams*>(param);
    const HANDLE stop = params->stopEvent;
    const HANDLE handles[] = {stop, params->settingsEvent, g_logQueue.m_hEvent};
    LogWriter writer(std::move(params->pane), maxSize, highlight);
    delete params;

    for (;;) {
        CString line;
        std::size_t taken = 0;
        while (g_logQueue.Pop(line)) {
            if (Signalled(stop)) {
                writer.Flush();
                return 0;
            }
            writer.Add(line);
            if (++taken % kPublishEvery == 0) writer.Publish();
        }
        writer.Publish();
        // While an update is not yet due, texts arriving would wait for it
        // anyway: they are left queued and taken together when it is due.
        const DWORD due = writer.PostDue();
        const DWORD woke = WaitForMultipleObjects(due == INFINITE ? 3 : 2, handles, FALSE, due);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            writer.Flush();
            return 0;
        }
        if (woke == WAIT_OBJECT_0 + 1) writer.SetHighlight(ReadSetting(settings::kLogHiLight) != 0);
    }
}

HANDLE StartLogWriter(LogWriterParams* params) {
    return StartThread([params] { return static_cast<DWORD>(LogWriterThread(params)); });
}

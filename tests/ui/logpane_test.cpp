// The FTP log pane and its writer thread: texts of the log queue become rows
// of a real text control, cut to the size limit, with the newest row marked
// by the caret or selected; Tab leaves the pane; the thread ends on its stop
// event and drops what comes after.
#include <wx/frame.h>

#include <string>
#include <vector>

#include "logqueue.h"
#include "logview.h"
#include "logwriter.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "ui_test_support.h"

namespace {

// One reading of the pane, or the model's prediction of it, compared as a whole. The caret is -1
// whenever a range is selected, in both, so that a caret position that means nothing cannot make
// them differ.
struct PaneState {
    std::string text;
    long last = -1;
    long selFrom = -1, selTo = -1;
    long caret = -1;
    bool operator==(const PaneState&) const = default;
};

// Lets googletest print both states in words when a comparison fails.
std::ostream& operator<<(std::ostream& os, const PaneState& s) {
    return os << "{last " << s.last << ", selection " << s.selFrom << ".." << s.selTo << ", caret " << s.caret
              << ", text \"" << s.text << "\"}";
}

// The pane's rules on a plain string, one text at a time.
struct PaneModel {
    UINT maxSize = 16384;
    bool highlight = false;
    std::string text;

    void Add(const std::string& line) {
        // The cut comes before the new row and looks at the length without it, so the pane may end
        // up longer than the limit. With 16384, a text of 17498 is past 17408 and shrinks to
        // 16384; a row of 98 characters and its break then make 16484.
        if (text.size() > maxSize + 1024) text.erase(0, text.size() - maxSize);
        // Tested after the cut: with a limit of 0 the cut leaves nothing, and the row then starts
        // without a break.
        std::string add = text.empty() ? "" : "\r\n";
        add += line;
        // The trim covers the break as well as the line. For a blank line find_last_not_of returns
        // npos, npos + 1 wraps to 0, and the whole addition is erased, break included.
        add.erase(add.find_last_not_of(" \t\r\n\v\f") + 1);
        text += add;
    }

    PaneState State() const {
        // For "220 Ready\r\nUSER anonymous" the last break character is at 10, so the newest row
        // runs from 11 to 25.
        const std::size_t lastBreak = text.find_last_of("\r\n");
        const long start = lastBreak == std::string::npos ? 0 : static_cast<long>(lastBreak + 1);
        const long end = static_cast<long>(text.size());
        // An empty pane has nothing to select, so even with highlighting on it is expected to have
        // a plain caret at 0.
        const bool selected = highlight && start != end;
        return PaneState{text, end, start, selected ? end : start, selected ? -1 : start};
    }
};

// The queue is global and outlives each test; texts left in it would turn up in the next test's
// pane.
void DrainLogQueue() {
    CString line;
    while (g_logQueue.Pop(line)) {}
}

class LogPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainLogQueue();
        RunOnUiThread([this] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "Log", wxDefaultPosition, wxSize(640, 240));
            m_pane = new CLogView(m_frame);
            m_pane->m_onTab = [this] { ++m_tabs; };
            m_pane->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++m_textChanges; });
            m_frame->Show();
            m_handle = TrackWindow(m_pane);
        });
    }

    void TearDown() override {
        // The writer has to end first, as it was given the pane's handle and both events; only
        // then are the frame, with the pane in it, and the events taken away.
        StopWriter();
        RunOnUiThread([this] { m_frame->Destroy(); });
        CloseHandle(m_stop);
        CloseHandle(m_settings);
        DrainLogQueue();
    }

    // Not done in SetUp, because many tests first write the settings that the writer is to find.
    void StartWriter() {
        m_writer = StartLogWriter(new LogWriterParams{m_stop, m_settings, m_handle});
        ASSERT_NE(m_writer, nullptr);
    }

    // Signals the stop event; true when the thread ended.
    bool StopWriter() {
        // TearDown calls this again after tests that stopped the writer themselves; the null
        // handle makes the second call do nothing.
        if (!m_writer) return true;
        SetEvent(m_stop);
        const bool ended = WaitForSingleObject(m_writer, 10000) == WAIT_OBJECT_0;
        CloseHandle(m_writer);
        m_writer = nullptr;
        return ended;
    }

    PaneState Read() {
        // All fields are read in one call on the UI thread, so no change made on that thread can
        // fall between the text and its selection.
        return OnUi<PaneState>([this] {
            PaneState s;
            s.text = m_pane->GetValue().utf8_string();
            s.last = m_pane->GetLastPosition();
            m_pane->GetSelection(&s.selFrom, &s.selTo);
            s.caret = s.selFrom == s.selTo ? m_pane->GetInsertionPoint() : -1;
            return s;
        });
    }

    // The pane catches up with the queue a little later: reads it until it
    // shows what is expected or the deadline passes; returns the last read.
    PaneState ReadWhen(const std::function<bool(const PaneState&)>& cond) {
        // A missed deadline is not reported here. Callers compare the returned state themselves,
        // and a failure then shows what the pane really held.
        PaneState s;
        WaitFor(
            [&] {
                s = Read();
                return cond(s);
            },
            kDeadline, 1ms);
        return s;
    }
    PaneState ReadWhenText(const std::string& text) {
        return ReadWhen([&](const PaneState& s) { return s.text == text; });
    }
    PaneState ReadWhenState(const PaneState& want) {
        return ReadWhen([&](const PaneState& s) { return s == want; });
    }

    static void Push(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) g_logQueue.Push(line.c_str());
    }
    // All at once: the writer finds them queued together.
    static void PushTogether(const std::vector<std::string>& lines) {
        // The lock is held until the function returns, so a reader that takes the same mutex sees
        // none of the lines or all of them.
        CSingleLock lock(g_logQueue.m_pMutex, TRUE);
        Push(lines);
    }

    RegistrySandbox m_registry;
    // Manual reset: once set it stays set, until ResetEvent, for every wait on it. A test that
    // starts a second writer has to reset it first.
    HANDLE m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Auto reset: one SetEvent satisfies one wait and is then used up.
    HANDLE m_settings = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE m_writer = nullptr;
    wxFrame* m_frame = nullptr;
    CLogView* m_pane = nullptr;
    UiWindowHandle m_handle;
    // Both counters are raised by handlers on the UI thread and read by the test thread, hence
    // atomic.
    std::atomic<int> m_tabs{0};
    std::atomic<int> m_textChanges{0};
};

// 98 characters, numbered, then CR LF: a row adds 100 characters after the first.
std::string Row(int n) {
    // Row(1) is "L1 " and 95 times "b". As the pane drops the last CR LF, n rows shown without a
    // cut are 100 * n - 2 characters long.
    std::string line = "L" + std::to_string(n) + " ";
    line += std::string(98 - line.size(), 'a' + n % 26);
    return line + "\r\n";
}

// The name becomes part of the test's name, so it may hold letters and digits only; text is the
// whole pane expected after all the lines.
struct RowCase {
    const char* name;
    std::vector<std::string> lines;
    std::string text;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class LogPaneRows : public LogPaneTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(LogPaneRows, EachTextIsARowWithoutItsTrailingWhiteSpace) {
    StartWriter();
    const RowCase& c = GetParam();
    Push(c.lines);
    EXPECT_EQ(ReadWhenText(c.text).text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogPaneRows,
    ::testing::Values(
        RowCase{"FirstLineHasNoBreakBeforeIt", {"220 Ready\r\n"}, "220 Ready"},
        RowCase{"RowsAreSeparatedByCrLf", {"USER anonymous\r\n", "331 Password required\r\n", "PASS\r\n"},
                "USER anonymous\r\n331 Password required\r\nPASS"},
        RowCase{"ATextWithoutCrLfIsARowOfItsOwn", {"Connecting to 127.0.0.1", "220 Ready\r\n", "Connected"},
                "Connecting to 127.0.0.1\r\n220 Ready\r\nConnected"},
        RowCase{"TrailingBlanksTabsAndBreaksGo", {"a \t\v\f\r\n\r\n", "  b  \r\n"}, "a\r\n  b"},
        // The break before a blank text is trimmed with it: the text adds nothing.
        RowCase{"ABlankTextAddsNothing", {"a\r\n", "   \r\n", "b\r\n"}, "a\r\nb"},
        RowCase{"ABlankFirstTextLeavesThePaneEmptyForTheNext", {" \r\n", "b\r\n"}, "b"},
        RowCase{"InvalidUtf8ShowsAsReplacementCharacters", {"250 \xc3\xa4 \xe4 ok\r\n"},
                "250 \xc3\xa4 \xef\xbf\xbd ok"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(LogPaneTest, CharactersAreCountedNotBytes) {
    StartWriter();
    // Two characters, CR LF and one more make 5; in UTF-8 the same text takes 9 bytes.
    Push({"\xc3\xa4\xc3\xb6\r\n", "\xe2\x82\xac\r\n"});  // "äö", "€"
    const PaneState s = ReadWhen([](const PaneState& s) { return s.last == 5; });
    EXPECT_EQ(s.last, 5);
    EXPECT_EQ(s.selFrom, 4) << "the last row starts after the CR LF";
}

TEST_F(LogPaneTest, PastTheLimitAnd1024ThePaneKeepsItsNewestCharactersBeforeTheNextRow) {
    StartWriter();
    PaneModel model;
    int pushed = 0;
    // The pane's length once rows up to last are shown.
    auto lengthAfter = [&](int last) {
        std::vector<std::string> rows;
        for (int n = pushed + 1; n <= last; ++n) {
            rows.push_back(Row(n));
            model.Add(rows.back());
        }
        pushed = last;
        Push(rows);
        const PaneState s = ReadWhenText(model.text);
        EXPECT_EQ(s.text, model.text) << "after row " << last;
        return s;
    };
    // 174 rows make 17398, still within 17408, so row 175 is added without a cut. Row 176 is the
    // first to find the pane too long, at 17498.
    EXPECT_EQ(lengthAfter(174).last, 17398);
    EXPECT_EQ(lengthAfter(175).last, 17498) << "first past 17408";
    const PaneState cut = lengthAfter(176);
    EXPECT_EQ(cut.last, 16384 + 100) << "cut to 16384, then the row";
    // The cut removes 17498 - 16384 = 1114 characters: rows 1 to 11 with their breaks are 1100,
    // and 14 more come off row 12. Of its 100 characters, break included, 86 remain.
    EXPECT_EQ(cut.text.substr(0, 86), Row(12).substr(14)) << "the cut fell inside row 12";
    // What counts is the length before the row: 17384 when row 186 arrives, which is within the
    // limit, and 17484 when row 187 does, which is not.
    EXPECT_EQ(lengthAfter(186).last, 17484) << "grown again, still not past 17408";
    EXPECT_EQ(lengthAfter(187).last, 16384 + 100) << "cut again";
    EXPECT_EQ(GetProfileInt("Settings", "MaxFtpLogSize", -1), 16384u) << "a missing limit is written back";
}

TEST_F(LogPaneTest, ALimitOf0EmptiesThePaneOncePast1024) {
    WriteProfileInt("Settings", "MaxFtpLogSize", 0);
    StartWriter();
    std::string text;
    // Eleven rows make 11 * 98 + 10 * 2 = 1098 characters. The last still fits because the pane
    // held 998 when it came; the twelfth finds 1098, past 1024.
    for (int n = 1; n <= 11; ++n) text += (n > 1 ? "\r\n" : "") + Row(n).substr(0, 98);
    for (int n = 1; n <= 11; ++n) Push({Row(n)});
    // Waits for the eleven rows, so that the cut seen next can only come from the twelfth.
    ASSERT_EQ(ReadWhenText(text).last, 1098);
    Push({Row(12)});
    const PaneState s = ReadWhenText(Row(12).substr(0, 98));
    EXPECT_EQ(s.text, Row(12).substr(0, 98)) << "everything cut, and the row first again";
    EXPECT_EQ(s.caret, 0);
    EXPECT_EQ(GetProfileInt("Settings", "MaxFtpLogSize", -1), 0u);
}

class LogPaneMark : public LogPaneTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogPaneMark, TheNewestRowIsSelectedOrHasTheCaretAtItsStart) {
    WriteProfileInt("Settings", "LogHiLight", GetParam());
    StartWriter();
    Push({"220 Ready\r\n", "USER anonymous\r\n"});
    const PaneState s = ReadWhenText("220 Ready\r\nUSER anonymous");
    // "220 Ready" is 9 characters and its break 2, so the second row starts at 11; its own 14 end
    // at 25.
    EXPECT_EQ(s.selFrom, 11);
    if (GetParam()) {
        EXPECT_EQ(s.selTo, 25) << "the row up to the end";
    } else {
        EXPECT_EQ(s.selTo, 11);
        EXPECT_EQ(s.caret, 11);
    }
}

INSTANTIATE_TEST_SUITE_P(LogHiLight, LogPaneMark, ::testing::Values(0, 1));

TEST_F(LogPaneTest, TheSettingsEventMakesTheWriterReadLogHiLightAgain) {
    StartWriter();
    Push({"one\r\n"});
    ASSERT_EQ(ReadWhenText("one").selTo, 0);
    WriteProfileInt("Settings", "LogHiLight", 1);
    Push({"two\r\n"});
    PaneState s = ReadWhenText("one\r\ntwo");
    EXPECT_EQ(s.selTo, s.selFrom) << "not read again without the event";
    // Set before the push, so the event is already waiting when the row arrives. "two" was read
    // back first, which ties its mark to the old setting.
    SetEvent(m_settings);
    Push({"three\r\n"});
    s = ReadWhenText("one\r\ntwo\r\nthree");
    EXPECT_EQ(s.selFrom, 10);
    EXPECT_EQ(s.selTo, 15) << "the next row is selected";
}

TEST_F(LogPaneTest, TextsQueuedAfterTheStopEventAreDropped) {
    StartWriter();
    Push({"shown\r\n"});
    ASSERT_EQ(ReadWhenText("shown").text, "shown");
    {
        // The writer, woken by the first push, takes texts only after the stop.
        CSingleLock lock(g_logQueue.m_pMutex, TRUE);
        Push({"dropped\r\n", "dropped too\r\n"});
        // Set while the queue is still locked, so no reader that honours the lock can get at the
        // two texts before the stop is signalled.
        SetEvent(m_stop);
    }
    // Signalling the stop a second time changes nothing. Once the thread has ended no more rows
    // can come, so a single read afterwards is final.
    ASSERT_TRUE(StopWriter());
    EXPECT_EQ(Read().text, "shown");
}

TEST_F(LogPaneTest, ManyTextsQueuedTogetherGiveThePaneTheyGiveOneByOne) {
    WriteProfileInt("Settings", "MaxFtpLogSize", 600);
    WriteProfileInt("Settings", "LogHiLight", 1);
    std::vector<std::string> lines;
    for (int n = 0; n < 240; ++n) {
        // Up to 149 dots give rows of uneven length, so cuts fall at varying places in a row. With
        // a limit of 600 the pane is cut each time it is past 1624, many times over 240 lines.
        std::string line = "200 row " + std::to_string(n) + std::string(n * 7 % 150, '.');
        // n = 0 is blank too, so the run begins with a text that leaves the pane empty.
        if (n % 37 == 0) line = "  \r\n";
        else if (n % 11 == 0) line += "  \t";  // no CR LF
        else line += "\r\n";
        lines.push_back(line);
    }
    PaneModel model{600, true, {}};

    StartWriter();
    PaneState oneByOne;
    for (const std::string& line : lines) {
        Push({line});
        model.Add(line);
        // Text, selection and caret are all compared with the model after each line, and the next
        // line is pushed only then.
        oneByOne = ReadWhenState(model.State());
        ASSERT_EQ(oneByOne, model.State()) << "after \"" << line << "\"";
    }
    ASSERT_TRUE(StopWriter());

    RunOnUiThread([this] { m_pane->ChangeValue(""); });
    // The event is still set from StopWriter; without the reset the new writer would find its stop
    // signal at once.
    ResetEvent(m_stop);
    StartWriter();
    // Forgets the changes counted in the first pass and by the clearing above.
    m_textChanges = 0;
    {
        // The UI thread is kept busy meanwhile: the writer takes everything
        // before the pane is changed once.
        HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> busy{false};
        // RunOnUiThread returns only when its function has, so the blocking call needs a thread of
        // its own; this one has to go on pushing.
        Worker blocker([&] {
            RunOnUiThread([&] {
                busy = true;
                // The time limit frees the UI thread even if the test fails before it sets the
                // event.
                WaitForSingleObject(release, 20000);
            });
        });
        // Nothing may be pushed before the UI thread is really held, or the pane could change
        // early and the batch would fall apart.
        ASSERT_TRUE(WaitFor([&] { return busy.load(); }, kDeadline));
        PushTogether(lines);
        // An empty queue means the writer has taken all 240 texts while the pane could not yet
        // change.
        EXPECT_TRUE(WaitFor(
            [] {
                CSingleLock lock(g_logQueue.m_pMutex, TRUE);
                return g_logQueue.IsEmpty() != FALSE;
            },
            kDeadline));
        SetEvent(release);
        ASSERT_TRUE(blocker.Ended(kDeadline));
        // Closed only after the blocker has ended, as the UI thread waits on this handle until
        // then.
        CloseHandle(release);
    }
    // The target is the pane as the first pass left it, so batching must not alter where the cuts
    // fall or which row is marked.
    const PaneState together = ReadWhenState(oneByOne);
    EXPECT_EQ(together, oneByOne);
    EXPECT_LT(m_textChanges, 40) << "the pane changes once per batch, not per text";
}

TEST_F(LogPaneTest, TheNewestRowIsScrolledIntoView) {
    StartWriter();
    std::vector<std::string> lines;
    // 150 rows are 14998 characters, below the default limit, so no cut plays a part here.
    for (int n = 1; n <= 150; ++n) lines.push_back(Row(n));
    PushTogether(lines);
    const std::string last = Row(150).substr(0, 98);
    const PaneState s = ReadWhen([&](const PaneState& s) { return s.text.ends_with(last); });
    ASSERT_TRUE(s.text.ends_with(last));
    auto shown = [&] {
        return OnUi<bool>([&] {
            // selFrom is the start of the newest row; it is in view when that position lies within
            // the client area's height.
            const wxPoint at = m_pane->PositionToCoords(s.selFrom);
            return at != wxDefaultPosition && at.y >= 0 && at.y < m_pane->GetClientSize().y;
        });
    };
    // Polled, because the scrolling may take effect later than the text.
    EXPECT_TRUE(WaitFor(shown, kDeadline));
}

TEST_F(LogPaneTest, ThePaneIsReadOnlyAndWrapsLongRows) {
    EXPECT_TRUE(OnUi<bool>([this] {
        // wxTE_DONTWRAP is the same bit as wxHSCROLL, so a missing flag means that long rows wrap.
        return m_pane->IsMultiLine() && !m_pane->IsEditable() && !m_pane->HasFlag(wxHSCROLL);  // wxTE_DONTWRAP
    }));
}

// Keys as wx hands them over from GTK. Typing for real would need the X
// focus, which the suites' parallel processes on one display fight over.
struct KeyCase {
    const char* name;
    // Key-down and char events are tested apart. In wx a key-down that is handled produces no char
    // event, so one press of Tab calls m_onTab once although both kinds are taken.
    wxEventType type;
    int key;
    bool tab;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class LogPaneKeys : public LogPaneTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LogPaneKeys, TabCallsTheFrameOtherKeysGoToTheReadOnlyControl) {
    const KeyCase& c = GetParam();
    const bool taken = OnUi<bool>([&] {
        wxKeyEvent key(c.type);
        key.m_keyCode = c.key;
        key.SetEventObject(m_pane);
        // ProcessEvent returns true when a handler took the event without skipping it, which is
        // what separates Tab from the other keys.
        return m_pane->GetEventHandler()->ProcessEvent(key);
    });
    EXPECT_EQ(m_tabs, c.tab ? 1 : 0);
    EXPECT_EQ(taken, c.tab) << "a Tab taken moves no focus of GTK's own; other keys get the default handling";
}

INSTANTIATE_TEST_SUITE_P(Events, LogPaneKeys,
                         ::testing::Values(KeyCase{"TabDown", wxEVT_KEY_DOWN, WXK_TAB, true},
                                           KeyCase{"TabChar", wxEVT_CHAR, WXK_TAB, true},
                                           KeyCase{"LetterDown", wxEVT_KEY_DOWN, 'X', false},
                                           KeyCase{"LetterChar", wxEVT_CHAR, 'x', false},
                                           KeyCase{"DeleteDown", wxEVT_KEY_DOWN, WXK_DELETE, false},
                                           KeyCase{"ReturnChar", wxEVT_CHAR, WXK_RETURN, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace

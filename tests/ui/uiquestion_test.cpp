// Questions asked by workers: answered, abandoned, queued one at a time, and
// the UI thread going on meanwhile.
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <string>

#include "ui_test_support.h"
#include "uiquestion.h"

namespace {

// A worker asking one question; the answer is kept when it returns.
class Asker {
public:
    // The worker starts as soon as it is constructed. Members are built in declaration order, so
    // result and done already hold their initial values when the asking thread first writes to
    // them.
    Asker(UiQuestion question, HANDLE stop)
        : m_worker([this, question, stop] {
              // A null stop picks the overload without a list of events, so such a question can't
              // be abandoned through one.
              result = stop ? AskOnUiThread(question, {stop}) : AskOnUiThread(question);
              // Stored after result, so a test that has seen done set can read the final answer.
              done = true;
          }) {}

    bool Returned() const { return WaitFor([this] { return done.load(); }, kDeadline); }

    std::atomic<int> result{-1};
    std::atomic<bool> done{false};

private:
    Worker m_worker;  // last: joined first
};

bool BoxIsOpen() { return OnUi<bool>([] { return OpenQuestionBox() != nullptr; }); }

// Asking happens on another thread, so a test has to poll for the box rather than expect it right
// after making an Asker.
bool WaitForBox() { return WaitFor(BoxIsOpen, kDeadline); }

// The texts of the open box's static texts, joined by "|".
std::string OpenBoxTexts() {
    // Built on the UI thread, where the box can't close halfway through the walk. The title comes
    // first, then the labels of the direct children: title "Corvane" and label "first" give
    // "Corvane|first". With no box open the result is empty.
    return OnUi<std::string>([] {
        std::string texts;
        if (wxDialog* box = OpenQuestionBox()) {
            texts = box->GetTitle().utf8_string();
            for (wxWindow* child : box->GetChildren())
                if (auto* t = dynamic_cast<wxStaticText*>(child)) texts += "|" + t->GetLabel().utf8_string();
        }
        return texts;
    });
}

// False when the open box has no such button; the question then stays open and can still be
// answered.
bool Answer(int answer) { return OnUi<bool>([answer] { return AnswerOpenQuestion(answer); }); }

struct AnswerCase {
    const char* what;
    UINT style;
    int answer;
    int absent;  // a button this style does not have
};

const AnswerCase kAnswerCases[] = {
    {"Yes to a yes/no question", MB_YESNO | MB_ICONQUESTION, IDYES, IDCANCEL},
    {"No to a yes/no question", MB_YESNO | MB_ICONEXCLAMATION, IDNO, IDOK},
    {"Cancel to a yes/no/cancel question", MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL, IDOK},
    {"OK to a report", MB_OK | MB_ICONSTOP, IDOK, IDYES},
};

TEST(UiQuestion, AWorkersQuestionShowsItsTextAndReturnsTheButtonPressed) {
    for (const auto& c : kAnswerCases) {
        SCOPED_TRACE(c.what);
        // Manual-reset and never set in this test, so the question goes through the overload with
        // a stop event but must end by its button.
        HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        {
            // The inner scope joins the asker before its stop event is closed below.
            Asker asker({"Resume the transfer?\r\n\r\nfile.bin", "Corvane", c.style}, stop);
            ASSERT_TRUE(WaitForBox());
            // The question was asked with \r\n line ends; the label is expected to hold plain \n.
            EXPECT_EQ(OpenBoxTexts(), "Corvane|Resume the transfer?\n\nfile.bin");
            EXPECT_FALSE(asker.done);
            // Tried before the real answer: had the absent button closed the box, the next answer
            // would find nothing to press.
            EXPECT_FALSE(Answer(c.absent));
            EXPECT_TRUE(Answer(c.answer));
            ASSERT_TRUE(asker.Returned());
            EXPECT_EQ(asker.result, c.answer);
        }
        EXPECT_FALSE(BoxIsOpen());
        CloseHandle(stop);
    }
}

TEST(UiQuestion, AQuestionIsAbandonedWhenTheAskersStopEventFires) {
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stop set before asking" : "stop set while the box is open");
        // stopFirst is the event's initial state, so in the second round it is already set when
        // the worker asks, and no box is waited for.
        HANDLE stop = CreateEvent(nullptr, TRUE, stopFirst, nullptr);
        {
            Asker asker({"Cancel all pending transfers?", "", MB_YESNO | MB_ICONQUESTION}, stop);
            if (!stopFirst) {
                ASSERT_TRUE(WaitForBox());
                SetEvent(stop);
            }
            ASSERT_TRUE(asker.Returned());
            EXPECT_EQ(asker.result, IDNOANSWER);
            EXPECT_FALSE(BoxIsOpen());  // closed before the asker returned
        }
        CloseHandle(stop);
    }
}

TEST(UiQuestion, QuestionsOfSeveralWorkersAreShownOneAtATimeInTheOrderAsked) {
    HANDLE stopThird = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Asker first({"first", "", MB_YESNO}, nullptr);
    // With the first box on screen before the others ask, first is certain to be the open question
    // and the other two must wait.
    ASSERT_TRUE(WaitForBox());
    Asker second({"second", "", MB_YESNO}, nullptr);
    // Second and third ask from separate threads, so either may queue ahead of the other. The
    // checks hold both ways, because third is withdrawn before first is answered.
    Asker third({"third", "", MB_YESNO}, stopThird);
    // The open question isn't counted: three asked, one shown, two waiting.
    ASSERT_TRUE(WaitFor([] { return OnUi<int>(WaitingQuestionCount) == 2; }, kDeadline));
    EXPECT_EQ(OpenBoxTexts(), "Corvane|first");

    SetEvent(stopThird);  // a waiting question leaves the queue unseen
    ASSERT_TRUE(third.Returned());
    EXPECT_EQ(third.result, IDNOANSWER);
    EXPECT_EQ(OnUi<int>(WaitingQuestionCount), 1);

    EXPECT_TRUE(Answer(IDYES));
    ASSERT_TRUE(first.Returned());
    EXPECT_EQ(first.result, IDYES);
    // Read without polling, so the next box must already be open by the time the first asker has
    // returned.
    EXPECT_EQ(OpenBoxTexts(), "Corvane|second");
    EXPECT_TRUE(Answer(IDNO));
    ASSERT_TRUE(second.Returned());
    EXPECT_EQ(second.result, IDNO);
    EXPECT_FALSE(BoxIsOpen());
    CloseHandle(stopThird);
}

TEST(UiQuestion, TheUiThreadKeepsServingItsTimersWhileAWorkerWaitsForAnAnswer) {
    auto target = UiRecorder::Make();
    ASSERT_TRUE(target);
    RunOnUiThread([&] { SetTimer(target->GetSafeHwnd(), 1, 20); });
    Asker asker({"Switch to binary mode?", "", MB_YESNO | MB_ICONQUESTION}, nullptr);
    ASSERT_TRUE(WaitForBox());
    // Taken once the box is open, so ticks from before the question don't count: from 4, the count
    // must reach 7.
    const int ticksWhenAsked = target->ticks;
    EXPECT_TRUE(WaitFor([&] { return target->ticks >= ticksWhenAsked + 3; }, kDeadline));
    EXPECT_FALSE(asker.done);
    EXPECT_TRUE(Answer(IDNO));
    ASSERT_TRUE(asker.Returned());
    RunOnUiThread([&] { KillTimer(target->GetSafeHwnd(), 1); });
}

TEST(UiQuestion, AQuestionAskedOnTheUiThreadIsModalAndReturnsTheAnswer) {
    std::atomic<int> result{-1};
    // Posted, not called synchronously: the question blocks until answered, and the answer comes
    // from this thread, which must therefore stay free.
    PostToUiThread([&] { result = AskOnUiThread({"Remove profile: home?", "", MB_YESNO | MB_ICONQUESTION}); });
    ASSERT_TRUE(WaitForBox());  // served from inside the box's modal loop
    EXPECT_TRUE(OnUi<bool>([] { return OpenQuestionBox()->IsModal(); }));
    EXPECT_TRUE(Answer(IDYES));
    EXPECT_TRUE(WaitFor([&] { return result == IDYES; }, kDeadline));
}

}  // namespace

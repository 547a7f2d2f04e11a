// The queue of questions from workers: one box at a time, in the order asked;
// each asker waits for its answer event or its own stop events.
#include "uiquestion.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "questionbox.h"
#include "uithread.h"

namespace {

struct QuestionRequest {
    explicit QuestionRequest(const UiQuestion& q) : question(q), answered(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~QuestionRequest() { CloseHandle(answered); }
    QuestionRequest(const QuestionRequest&) = delete;
    QuestionRequest& operator=(const QuestionRequest&) = delete;

    const UiQuestion question;
    const HANDLE answered;
    int answer = IDNOANSWER;  // written on the UI thread before answered is set
};
using Request = std::shared_ptr<QuestionRequest>;

// Lives on the UI thread.
class QuestionQueue {
public:
    void Add(const Request& r) {
        m_waiting.push_back(r);
        ShowNext();
    }

    void Withdraw(const Request& r) {
        if (r == m_current) {
            m_current = nullptr;
            std::exchange(m_box, nullptr)->Withdraw();
            ShowNext();
            return;
        }
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), r), m_waiting.end());
    }

    int WaitingCount() const { return static_cast<int>(m_waiting.size()); }

private:
    void ShowNext() {
        if (m_current || m_waiting.empty()) return;
        m_current = m_waiting.front();
        m_waiting.pop_front();
        m_box = new QuestionBox(m_current->question, [this](int a) { Answer(a); }, [this] { ReleaseAll(); });
        m_box->Show();
        m_box->Raise();
    }

    void Answer(int answer) {
        m_box = nullptr;
        Release(std::exchange(m_current, nullptr), answer);
        ShowNext();
    }

    // The box was destroyed unanswered: the program is closing.
    void ReleaseAll() {
        m_box = nullptr;
        if (m_current) Release(std::exchange(m_current, nullptr), IDNOANSWER);
        for (auto& r : std::exchange(m_waiting, {})) Release(r, IDNOANSWER);
    }

    static void Release(const Request& r, int answer) {
        r->answer = answer;
        SetEvent(r->answered);
    }

    std::deque<Request> m_waiting;
    Request m_current;
    QuestionBox* m_box = nullptr;
};

QuestionQueue& Questions() {
    static QuestionQueue queue;
    return queue;
}

bool AnyFired(const std::vector<HANDLE>& events) {
    if (events.empty()) return false;
    return WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 0) != WAIT_TIMEOUT;
}

int AskModal(const UiQuestion& question) {
    auto* box = new QuestionBox(question, nullptr, nullptr);
    const int answer = box->ShowModal();
    box->Destroy();
    return answer == IDOK || answer == IDCANCEL || answer == IDYES || answer == IDNO ? answer : IDNOANSWER;
}

}  // namespace

int AskOnUiThread(const UiQuestion& question, std::initializer_list<HANDLE> stopEvents) {
    if (IsUiThread()) return AskModal(question);
    std::vector<HANDLE> stops(stopEvents);
    if (stops.size() + 1 > MAXIMUM_WAIT_OBJECTS || AnyFired(stops)) return IDNOANSWER;
    auto request = std::make_shared<QuestionRequest>(question);
    if (!RunOnUiThread([&] { Questions().Add(request); })) return IDNOANSWER;
    std::vector<HANDLE> handles{request->answered};
    handles.insert(handles.end(), stops.begin(), stops.end());
    // The answer comes first: one given as a stop event fires still counts.
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return request->answer;
    RunOnUiThread([&] { Questions().Withdraw(request); });
    return IDNOANSWER;
}

wxDialog* OpenQuestionBox() { return QuestionBox::Open(); }

bool AnswerOpenQuestion(int answer) {
    QuestionBox* box = QuestionBox::Open();
    return box && box->Press(answer);
}

int WaitingQuestionCount() { return Questions().WaitingCount(); }

// QuestionBox: the message box of a question, built from wx controls so that
// the layer can show it without blocking the UI thread, close it when the
// asker gives up, and press its buttons in tests.
#pragma once

#include <wx/dialog.h>

#include <functional>

#include "uiquestion.h"

class QuestionBox : public wxDialog {
public:
    // onAnswer gets the button pressed; onLost runs when the box is destroyed
    // unanswered (the program is closing). Either may be empty. Shown
    // modally, the box ends its modal loop with the answer instead.
    QuestionBox(const UiQuestion& question, std::function<void(int)> onAnswer, std::function<void()> onLost);
    ~QuestionBox() override;

    // Presses the button that gives this answer, as a click would.
    bool Press(int answer);
    // Closes the box without an answer; neither notice follows.
    void Withdraw();
    // The box shown last that is still waiting for an answer, or null.
    static QuestionBox* Open();

private:
    void Finish(int answer);
    void OnButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    UINT m_style;
    std::function<void(int)> m_onAnswer;
    std::function<void()> m_onLost;
    bool m_done = false;
};

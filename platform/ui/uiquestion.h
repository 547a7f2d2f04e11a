// Message boxes asked by any thread and shown on the UI thread.
//
// A worker that asks is blocked alone until the box is answered or one of its
// stop or cancel events fires; then the box closes and the call returns
// IDNOANSWER. While it waits it still serves the messages sent to it, as every
// wait of the layer; its posted messages and timers wait until it pumps again.
// Boxes of workers are shown one at a time, in the order asked, and are not
// modal: the rest of the program stays usable. Asked on the UI thread itself,
// the box is modal and the events are not watched. Stop events should be
// manual-reset: the wait takes the signal of an auto-reset one.
#pragma once

#include <initializer_list>

#include "cstring.h"
#include "sync.h"

class wxDialog;

// Buttons.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons.
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;

// Answers.
constexpr int IDNOANSWER = 0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct UiQuestion {
    CString text;     // CR LF line ends are shown as line breaks
    CString caption;  // empty: the application's name
    UINT style = MB_OK;
};

// Shows the question and returns the button pressed, or IDNOANSWER when one
// of stopEvents fired first, no UI thread serves questions, or the program
// closed the box as it ended.
int AskOnUiThread(const UiQuestion& question, std::initializer_list<HANDLE> stopEvents = {});

// Test seams, UI thread only.
// The box on screen, or null.
wxDialog* OpenQuestionBox();
// Presses the button of that box that gives this answer (IDYES, ...), as a
// click would; FALSE when no box is open or it has no such button.
bool AnswerOpenQuestion(int answer);
// Questions asked and not yet shown.
int WaitingQuestionCount();

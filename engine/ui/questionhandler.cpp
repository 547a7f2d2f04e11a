#include "questionhandler.h"

#include <vector>

#include "msgbox.h"
#include "siteconn.h"
#include "uiquestion.h"

void InstallEngineQuestionHandler() {
    SetEngineMessageBoxHandler([](const CString& text, UINT flags) {
        const UiQuestion question{text, CString(), flags};
        const std::vector<HANDLE> stops = GetQuestionStopEvents();
        switch (stops.size()) {
        case 0:
            return AskOnUiThread(question);
        case 1:
            return AskOnUiThread(question, {stops[0]});
        default:
            return AskOnUiThread(question, {stops[0], stops[1]});
        }
    });
}

// kivo: the main program.
#include <wx/app.h>

#include <cstdio>

#include "corvaneapp.h"

// Starts wxWidgets, runs CCorvaneApp's event loop and cleans up, returning the loop's exit code.
wxIMPLEMENT_APP_NO_MAIN(CCorvaneApp);

int main(int argc, char** argv) {
    wxDISABLE_DEBUG_SUPPORT();
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "kivo: cannot open the display%s%s\n", getenv("DISPLAY") ? " " : "",
                     getenv("DISPLAY") ? getenv("DISPLAY") : " (DISPLAY is not set)");
        return 1;
    }
    // Remains the exit status when CallOnInit fails and no loop runs.
    int code = 1;
    if (wxTheApp->CallOnInit()) code = wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return code;
}

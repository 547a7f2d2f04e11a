// The main window's menu bar, tool bar and accelerator table over the
// program's command ids.
#pragma once

#include <wx/accel.h>

#include <vector>

#include "commandids.h"

class wxMenuBar;
class wxToolBar;

// The recently used profiles sit between the two separators after this
// item of the File menu.
constexpr int kRecentAfterId = 32797;

// The menu bar: every item with its designed id and status-line prompt.
wxMenuBar* CreateMainMenuBar();
// Fills the tool bar with its 24 entries (icons of the desktop theme) and
// realizes it.
void FillMainToolBar(wxToolBar* toolbar);
// The accelerator entries, commands as the toolkit's ids.
std::vector<wxAcceleratorEntry> MainAcceleratorEntries();

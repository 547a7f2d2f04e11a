// The window that owns the boxes and dialogs made without a parent window:
// the application's top window while it is shown and not going away.
#pragma once

class wxTopLevelWindow;
class wxWindow;

wxWindow* OwnerWindow();

// Makes box transient for the owner window, so that the window manager
// keeps it above that window (also before the owner was first mapped) and
// hands it the focus. The owner does not become its parent: the box lives
// as long as its maker keeps it.
void KeepAboveOwner(wxTopLevelWindow& box);

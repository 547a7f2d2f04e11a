// A top-level window made ready for its first show.
#pragma once

class wxTopLevelWindow;

// What holds once the window manager's frame is known.
enum class FirstShow {
    kClientSize,  // the client area keeps its size; the frame goes round it
    kOuterRect,   // the outer rectangle keeps its size (a stored rectangle)
    kCentred,     // the client area keeps its size; the whole stays centred
};

// Call once the window has its size and place, before it is first shown.
// Shown while still unrealized under a window manager that reports its
// frame extents, the toolkit holds the window at a width of two pixels until
// they arrive, lays out and draws everything inside it at that width and
// drops the position asked for; so the native window is realized here. The
// frame is then learnt after the show, and the toolkit grows the window
// around its client area; the window is set right then as keep says.
void PrepareFirstShow(wxTopLevelWindow& window, FirstShow keep);

// A top-level window made ready for its first show.
#pragma once

class wxTopLevelWindow;

// Call once the window has its size, before it is first shown. Shown while
// still unrealized under a window manager that reports its frame extents,
// the toolkit holds the window at a width of two pixels until they arrive,
// lays out and draws everything inside it at that width and drops the
// position asked for; so the native window is realized here. The frame is
// then learnt after the show, and the toolkit grows the window around its
// client area: the outer size asked for is set again at that point.
void PrepareFirstShow(wxTopLevelWindow& window);

// Keys pressed on the X server at $DISPLAY as a keyboard would (XTest), for
// the windows of other processes.
#pragma once

// FALSE when XTest cannot be reached.
bool XTestAvailable();
// Presses and releases Return in the window that has the focus.
bool PressReturnKey();

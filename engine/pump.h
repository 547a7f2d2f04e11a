// PumpMessages: serves the calling thread's messages, socket notifications and
// timers for the given time (0 = one pass), blocking in poll() between passes.
#pragma once

#include "wintypes.h"

void PumpMessages(DWORD milliseconds);

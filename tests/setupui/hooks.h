// The copy hooks the shell host finds registered (its header and the
// wizard's cannot meet in one source: both define the answer ids).
#pragma once

#include <cstddef>

size_t RegisteredCopyHookCount();

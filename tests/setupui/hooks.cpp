#include "hooks.h"

#include "shellhost.h"

size_t RegisteredCopyHookCount() {
    ShellHost host;
    return host.HookCount();
}

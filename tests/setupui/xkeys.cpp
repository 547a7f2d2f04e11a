#include "xkeys.h"

#include <dlfcn.h>

namespace {

// libX11 and libXtst are loaded at run time: nothing else here links them.
struct XTest {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using FakeKey = int (*)(void*, unsigned, int, unsigned long);
    using Flush = int (*)(void*);

    XTest() {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return;
        open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        keycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
        flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
        fake = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    }
    bool Usable() const { return open && close && keycode && flush && fake; }

    OpenDisplay open = nullptr;
    CloseDisplay close = nullptr;
    KeysymToKeycode keycode = nullptr;
    FakeKey fake = nullptr;
    Flush flush = nullptr;
};

const XTest& Lib() {
    static const XTest lib;
    return lib;
}

}  // namespace

bool XTestAvailable() { return Lib().Usable(); }

bool PressReturnKey() {
    const XTest& x = Lib();
    if (!x.Usable()) return false;
    void* display = x.open(nullptr);
    if (!display) return false;
    constexpr unsigned long kReturn = 0xff0d;
    const unsigned code = x.keycode(display, kReturn);
    const bool ok = code && x.fake(display, code, 1, 0) && x.fake(display, code, 0, 0);
    x.flush(display);
    x.close(display);
    return ok;
}

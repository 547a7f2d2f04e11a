// What the main window stores of its placement when it closes.
#include <gtest/gtest.h>

#include "mainframe.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"

namespace {

// Seeds a sandboxed registry with a known rectangle, saves a placement under each of three window
// states, and checks that the state number is stored each time while the rectangle is replaced
// only under state 1.
TEST(WindowPlacement, OnlyTheNormalStateStoresTheRectangle) {
    struct Case {
        int state;
        bool stored;
    };
    for (const Case c : {Case{1, true}, Case{2, false}, Case{3, false}}) {
        SCOPED_TRACE(c.state);
        RegistrySandbox registry;
        // These seeds differ from the saved rectangle in all four values, so a kept 5 cannot be
        // mistaken for a written 40.
        WriteProfileInt("Settings", "Left", 5);
        WriteProfileInt("Settings", "Top", 6);
        WriteProfileInt("Settings", "Width", 700);
        WriteProfileInt("Settings", "Height", 500);
        SaveWindowPlacement(c.state, wxRect(40, 30, 1000, 800));
        EXPECT_EQ(ReadSetting(settings::kWindowState), static_cast<UINT>(c.state));
        EXPECT_EQ(GetProfileInt("Settings", "Left", 0), c.stored ? 40u : 5u);
        EXPECT_EQ(GetProfileInt("Settings", "Top", 0), c.stored ? 30u : 6u);
        EXPECT_EQ(GetProfileInt("Settings", "Width", 0), c.stored ? 1000u : 700u);
        EXPECT_EQ(GetProfileInt("Settings", "Height", 0), c.stored ? 800u : 500u);
    }
}

}  // namespace

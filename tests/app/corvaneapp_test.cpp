// The application's own start-up step on the stored settings.
#include <gtest/gtest.h>

#include "corvaneapp.h"
#include "helpers.h"
#include "registry.h"
#include "registry_sandbox.h"

namespace {

TEST(Startup, OldSettingsAreDeletedAndTheProgramsFolderWritten) {
    RegistrySandbox registry;
    for (const char* name : {"TempPath", "Archie", "AutoReconnect", "UploadPath", "KeepMe"})
        WriteProfileString("Settings", name, "old");
    CCorvaneApp::TidySettings();
    for (const char* name : {"TempPath", "Archie", "AutoReconnect", "UploadPath"})
        EXPECT_EQ(GetProfileString("Settings", name, "gone"), "gone") << name;
    EXPECT_EQ(GetProfileString("Settings", "KeepMe", ""), "old");
    const CString appPath = GetProfileString("Settings", "AppPath", "");
    EXPECT_EQ(appPath, GetModuleDir() + "/");
}

TEST(Startup, NoSettingsKeyIsNoFault) {
    RegistrySandbox registry;
    CCorvaneApp::TidySettings();
    EXPECT_FALSE(GetProfileString("Settings", "AppPath", "").IsEmpty());
}

}  // namespace

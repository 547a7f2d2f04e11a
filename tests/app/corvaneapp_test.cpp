// The application's own start-up step on the stored settings.
#include <gtest/gtest.h>

#include <filesystem>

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
    // The program's folder with one trailing separator.
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(std::string(GetProfileString("Settings", "AppPath", "")), folder + "/");
}

TEST(Startup, NoSettingsKeyIsNoFault) {
    RegistrySandbox registry;
    CCorvaneApp::TidySettings();
    EXPECT_FALSE(GetProfileString("Settings", "AppPath", "").IsEmpty());
}

}  // namespace

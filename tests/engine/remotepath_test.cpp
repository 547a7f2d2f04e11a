// Remote path forms: reading PWD replies, the VMS bracket form, typed paths.
#include <gtest/gtest.h>

#include "ftpcontrol.h"
#include "remotepath.h"

namespace {

TEST(ParsePwdReply, ReadsTheQuotedFolderOfEachServerForm) {
    struct Case {
        int type;
        const char* text;  // the reply after "257 "
        const char* folder;
        const char* device;
    };
    const Case cases[] = {
        {SERVER_OTHER, "\"/home/user\" is the current directory.\r\n", "/home/user/", ""},
        {SERVER_OTHER, "\"/\" is current directory.\r\n", "/", ""},
        {SERVER_OTHER, "\"/pub/\"\r\n", "/pub/", ""},
        // RFC 959: a quote inside the name is doubled.
        {SERVER_OTHER, "\"/a \"\"b\"\" c\" created.\r\n", "/a \"b\" c/", ""},
        {SERVER_OTHER, "\"/x\"\"\" ok\r\n", "/x\"/", ""},
        // A quote in the comment is not the end of the folder.
        {SERVER_OTHER, "\"/home/user\" is your \"current\" folder\r\n", "/home/user/", ""},
        // Some servers put words before the quoted folder.
        {SERVER_OTHER, "Current folder is \"/srv\"\r\n", "/srv/", ""},
        // No quoted folder: the folder is unknown, not the root.
        {SERVER_OTHER, "/home/user is current directory\r\n", "", ""},
        {SERVER_OTHER, "\"/never/closed\r\n", "", ""},
        {SERVER_OTHER, "\"\" is current directory\r\n", "", ""},
        {SERVER_OTHER, "", "", ""},
        // Windows NT (IIS in MS-DOS listing style) writes backslashes.
        {SERVER_WINDOWS_NT, "\"\\pub\\docs\" is current directory.\r\n", "/pub/docs/", ""},
        {SERVER_WINDOWS_NT, "\"/\" is current directory.\r\n", "/", ""},
        {SERVER_UNIX_SVR4, "\"\\not\\split\"\r\n", "\\not\\split/", ""},
        // VMS: DEVICE:[DIR.SUB] and the device kept apart.
        {SERVER_VMS_MULTINET, "\"USER1:[SMITH.WORK]\" is current directory.\r\n", "USER1:/SMITH/WORK/", "USER1:"},
        {SERVER_VMS_VAX, "\"DISK$USERS:[SMITH]\" is current directory.\r\n", "DISK$USERS:/SMITH/", "DISK$USERS:"},
        {SERVER_VMS_VAX, "\"USER1:[000000]\" is current directory.\r\n", "USER1:/", "USER1:"},
        {SERVER_VMS_MULTINET, "\"[SMITH]\"\r\n", "/SMITH/", ""},
        // An unquoted VMS folder ends at the first blank.
        {SERVER_VMS_MULTINET, "USER1:[SMITH.WORK] is current directory.\r\n", "USER1:/SMITH/WORK/", "USER1:"},
        // Without a bracketed folder nothing is known.
        {SERVER_VMS_MULTINET, "\"USER1:SMITH\" is current directory.\r\n", "", ""},
        {SERVER_VMS_MULTINET, "\"USER1:[SMITH\"\r\n", "", ""},
        {SERVER_VMS_VAX, "\"/usr/smith\"\r\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PwdFolder pwd = ParsePwdReply(c.text, c.type);
        EXPECT_EQ(pwd.folder, c.folder);
        EXPECT_EQ(pwd.vmsDevice, c.device);
    }
}

TEST(ToVmsPath, WritesFoldersInBracketsAndKeepsOrAddsTheDevice) {
    struct Case {
        const char* path;
        const char* device;
        const char* vms;
    };
    const Case cases[] = {
        {"/pub/docs/read.me", "", "[pub.docs]read.me"},
        {"/pub/docs/", "", "[pub.docs]"},
        {"/pub/docs", "", "[pub]docs"},
        {"/", "", "[000000]"},
        {"/", "USER1:", "USER1:[000000]"},
        // An entry of the root folder.
        {"/login.com", "USER1:", "USER1:[000000]login.com"},
        {"/SMITH/WORK/", "USER1:", "USER1:[SMITH.WORK]"},
        // A device in the path wins over the known one.
        {"OTHER:/X/b.txt", "USER1:", "OTHER:[X]b.txt"},
        {"USER1:/", "", "USER1:[000000]"},
        // A bare name stays as it is.
        {"read.me", "USER1:", "USER1:read.me"},
        {"read.me", "", "read.me"},
        // A relative folder keeps VMS's relative form.
        {"docs/read.me", "", "[.docs]read.me"},
        {"a/b/", "", "[.a.b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ToVmsPath(c.path, c.device), c.vms);
    }
}

TEST(ToVmsPath, TurnsThePwdFolderBackIntoTheServersForm) {
    const PwdFolder pwd = ParsePwdReply("\"USER1:[SMITH.WORK]\" is current directory.\r\n", SERVER_VMS_MULTINET);
    EXPECT_EQ(ToVmsPath(pwd.folder, pwd.vmsDevice), "USER1:[SMITH.WORK]");
    EXPECT_EQ(ToVmsPath("/SMITH/WORK/", pwd.vmsDevice), "USER1:[SMITH.WORK]");
}

TEST(ResolvePath, ResolvesTypedPathsByTheFirstRuleThatApplies) {
    struct Case {
        const char* path;
        const char* base;
        const char* device;
        const char* resolved;
    };
    const Case cases[] = {
        {"incoming", "/pub", "", "/pub/incoming"},
        {"incoming/", "/pub/", "", "/pub/incoming/"},
        {"x", "", "", "/x"},
        {"/etc/", "/pub/", "", "/etc/"},
        {"/SMITH/", "/pub/", "USER1:", "USER1:/SMITH/"},
        {"OTHER:/X/", "/pub/", "USER1:", "OTHER:/X/"},
        {"~", "/pub/", "", "~"},
        {"~smith/docs", "/pub/", "", "~smith/docs"},
        {"/home/~smith", "/pub/", "", "~smith"},
        {"~me:/x", "/pub/", "USER1:", "~me:/x"},
        // Nothing is folded.
        {"../up", "/pub/", "", "/pub/../up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ResolvePath(c.path, c.base, c.device), c.resolved);
    }
}

}  // namespace

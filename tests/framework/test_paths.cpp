/*
 * Tests resolve_path against a fixed app_path and init_app_path against the running executable.
 * The fixture writes app_path directly and restores it in TearDown with init_app_path, so later
 * tests see the real folder. The cases show that backslashes become slashes and absolute names
 * ignore app_path. They also show that ".", ".." and doubled separators are folded away.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "framework/paths.h"

namespace {

std::string resolved(const char* name)
{
    // The result is copied into the returned std::string before the buffer goes out of scope.
    char out[MAX_PATH_CHARS];
    return resolve_path(out, name);
}

class ResolvePath : public ::testing::Test {
protected:
    void SetUp() override { strcpy(app_path, "/opt/ostrelund/bin/"); }
    void TearDown() override { init_app_path(); }
};

TEST_F(ResolvePath, Cases)
{
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"cache/x.cache", "/opt/ostrelund/bin/cache/x.cache"},
        {"cache\\x.cache", "/opt/ostrelund/bin/cache/x.cache"},
        {"font.tga", "/opt/ostrelund/bin/font.tga"},
        {"/data/sky.nut", "/data/sky.nut"},
        {"\\data\\sky.nut", "/data/sky.nut"},
        {"../share/sky.nut", "/opt/ostrelund/share/sky.nut"},
        {"./a/./b.txt", "/opt/ostrelund/bin/a/b.txt"},
        {"//double//slash", "/double/slash"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolved(c.name), c.expected) << c.name;
}

TEST_F(ResolvePath, NullNameGivesProgramFolder)
{
    EXPECT_EQ(resolved(nullptr), "/opt/ostrelund/bin/");
}

TEST(AppPath, IsProgramFolderWithTrailingSeparator)
{
    init_app_path();
    std::string p = app_path;
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), '/');
    EXPECT_EQ(p.back(), '/');
    char exe[MAX_PATH_CHARS] = {};
    // readlink does not add a terminator; the zeroed buffer and the size less one leave a NUL at
    // the end.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The expected folder is the executable's link target up to and including its last slash.
    EXPECT_EQ(p, std::string(exe).substr(0, std::string(exe).rfind('/') + 1));
}

TEST(AppPath, EmptyProgramFolderTakesNamesFromCurrentFolder)
{
    // An empty app_path makes relative names resolve against the current working folder.
    app_path[0] = 0;
    char cwd[MAX_PATH_CHARS];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(resolved("x.dds"), std::string(cwd) + "/x.dds");
    init_app_path();
}

} // namespace

/*
 * Tests the settings store, a text file of name=type:value lines in a per-user folder, through
 * read_setting and write_setting for 32-bit dword values. Each test points XDG_CONFIG_HOME at a
 * fresh ScratchFolder, and store writes raw file text to stand for damaged or hand-edited files.
 * Damaged content reads as missing, and a write over damage first keeps the old file under a
 * .damaged name. A replacement file is renamed over the old one. Bad names or an unusable folder
 * make both calls fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "framework/settings.h"
#include "test_util.h"

namespace {

// Each test gets its own configuration folder.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any settings call, so settings_file_path resolves inside the scratch folder.
        setenv("XDG_CONFIG_HOME", scratch.path.c_str(), 1);
        folder = scratch.path + "/Pellovar Games/Ostrelund";
    }
    void store(const std::string& text)
    {
        // The path is quoted for the shell because it contains a space.
        std::string cmd = "mkdir -p '" + folder + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        write_file(folder + "/settings", text);
    }

    ScratchFolder scratch;
    std::string folder;
};

TEST_F(Settings, FileLivesUnderTheProductKey)
{
    EXPECT_EQ(settings_file_path(), folder + "/settings");
}

TEST_F(Settings, MissingStoreReadsAsMissing)
{
    uint32_t v = 77;
    // A failed read leaves the output value untouched.
    EXPECT_FALSE(read_setting("flags", v));
    EXPECT_EQ(v, 77u);
}

TEST_F(Settings, RoundTrip)
{
    ASSERT_TRUE(write_setting("flags", 5));
    ASSERT_TRUE(write_setting("other", 0xFFFFFFFFu));
    // Writing flags a second time replaces its earlier value.
    ASSERT_TRUE(write_setting("flags", 6));
    uint32_t v = 0;
    ASSERT_TRUE(read_setting("flags", v));
    EXPECT_EQ(v, 6u);
    ASSERT_TRUE(read_setting("other", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(read_setting("absent", v));
}

TEST_F(Settings, ValuesOfAnotherTypeReadAsMissing)
{
    // Only dword entries count; an sz or qword entry under the asked name reads as missing.
    store("flags=sz:5\nbig=qword:5\nok=dword:3\n");
    uint32_t v = 0;
    EXPECT_FALSE(read_setting("flags", v));
    EXPECT_FALSE(read_setting("big", v));
    EXPECT_TRUE(read_setting("ok", v));
    EXPECT_EQ(v, 3u);
}

TEST_F(Settings, DamagedFilesReadAsMissing)
{
    // Any one bad line makes the whole file read as missing, even when a valid flags line comes
    // first. So does a value above 4294967295, a sign, trailing text, an empty value, a float type
    // or an empty name.
    const char* damaged[] = {
        "flags=dword:5\ngarbage line\n",
        "flags=dword:4294967296\n",
        "flags=dword:-1\n",
        "flags=dword:5x\n",
        "flags=dword:\n",
        "flags=float:1.5\n",
        "=dword:5\n",
    };
    for (const char* text : damaged) {
        store(text);
        uint32_t v = 0;
        EXPECT_FALSE(read_setting("flags", v)) << text;
    }
    // Binary content with a NUL byte in it.
    store(std::string("flags=dword:5\n\0\0\0", 17));
    uint32_t v = 0;
    EXPECT_FALSE(read_setting("flags", v));
}

TEST_F(Settings, CommentsBlankLinesAndWindowsLineEndsAreAccepted)
{
    store("# written by hand\r\n\r\nflags=dword:7\r\n");
    uint32_t v = 0;
    ASSERT_TRUE(read_setting("flags", v));
    EXPECT_EQ(v, 7u);
}

TEST_F(Settings, WriteKeepsOtherValuesAndComments)
{
    store("# mine\nname=sz:hello world\nflags=dword:1\n");
    ASSERT_TRUE(write_setting("flags", 4));
    std::string text = read_file(folder + "/settings");
    EXPECT_NE(text.find("# mine\n"), std::string::npos);
    EXPECT_NE(text.find("name=sz:hello world\n"), std::string::npos);
    EXPECT_NE(text.find("flags=dword:4\n"), std::string::npos);
    // The old flags line is replaced, not left beside the new one.
    EXPECT_EQ(text.find("flags=dword:1"), std::string::npos);
}

TEST_F(Settings, WritingOverADamagedFileKeepsTheDamagedOne)
{
    const std::string damaged = "flags=dword:5\n%%% not a value\n";
    store(damaged);
    ASSERT_TRUE(write_setting("flags", 2));
    // The damaged text is kept unchanged, and the new value is written in a fresh file.
    EXPECT_EQ(read_file(folder + "/settings.damaged"), damaged);
    uint32_t v = 0;
    ASSERT_TRUE(read_setting("flags", v));
    EXPECT_EQ(v, 2u);
}

TEST_F(Settings, EachDamagedFileIsKeptBesideTheEarlierOnes)
{
    const std::string first = "%%% first damage\n";
    const std::string second = "%%% second damage\n";
    store(first);
    ASSERT_TRUE(write_setting("flags", 1));
    store(second);
    ASSERT_TRUE(write_setting("flags", 2));
    EXPECT_EQ(read_file(folder + "/settings.damaged"), first);
    // The second damaged file gets the .2 suffix instead of overwriting the first.
    EXPECT_EQ(read_file(folder + "/settings.damaged.2"), second);
}

TEST_F(Settings, DamagedFileIsMentionedInTheLog)
{
    store("%%% not a value\n");
    // The settings log goes to standard output, so it is captured there.
    testing::internal::CaptureStdout();
    uint32_t v = 0;
    EXPECT_FALSE(read_setting("flags", v));
    ASSERT_TRUE(write_setting("flags", 3));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("settings: ignoring the damaged or unreadable file '" + folder +
                       "/settings'"),
              std::string::npos) << log;
    EXPECT_NE(log.find("settings: kept the damaged file as '" + folder + "/settings.damaged'"),
              std::string::npos) << log;
}

// A FIFO in the store's place must neither block the reader in open() nor
// the writer; it counts as damaged and is set aside, not written through.
TEST_F(Settings, FifoInPlaceOfTheStoreNeverBlocks)
{
    std::string cmd = "mkdir -p '" + folder + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/settings").c_str(), 0600), 0);
    uint32_t v = 0;
    EXPECT_FALSE(read_setting("flags", v));
    ASSERT_TRUE(write_setting("flags", 6));
    ASSERT_TRUE(read_setting("flags", v));
    EXPECT_EQ(v, 6u);
    struct stat st;
    // lstat checks that the entry kept aside is the FIFO itself.
    ASSERT_EQ(lstat((folder + "/settings.damaged").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Settings, ReplaceIsAtomicAndLeavesNoTemporaryFiles)
{
    ASSERT_TRUE(write_setting("flags", 1));
    struct stat before;
    ASSERT_EQ(stat((folder + "/settings").c_str(), &before), 0);
    ASSERT_TRUE(write_setting("flags", 2));
    struct stat after;
    ASSERT_EQ(stat((folder + "/settings").c_str(), &after), 0);
    // A new file was renamed over the old one rather than rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    std::string listing;
    FILE* p = popen(("ls -A '" + folder + "'").c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        listing += buf;
    pclose(p);
    // Only the settings file remains; no temporary or kept copy is left behind.
    EXPECT_EQ(listing, "settings\n");
}

TEST_F(Settings, UnwritableFolderFailsAndKeepsTheStore)
{
    // Root ignores the folder's permission bits, so the write could not fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    ASSERT_TRUE(write_setting("flags", 1));
    // With read and execute only, existing entries stay readable, but no new file can be created
    // in the folder.
    chmod(folder.c_str(), 0500);
    EXPECT_FALSE(write_setting("flags", 2));
    chmod(folder.c_str(), 0700);
    uint32_t v = 0;
    ASSERT_TRUE(read_setting("flags", v));
    EXPECT_EQ(v, 1u);
}

TEST_F(Settings, InvalidNamesAreRefused)
{
    uint32_t v = 0;
    // An empty name, one holding =, one starting with #, one with a space and one with a line
    // break: both calls refuse each of them.
    for (const char* name : {"", "a=b", "#x", "two words", "line\nbreak"}) {
        EXPECT_FALSE(write_setting(name, 1)) << name;
        EXPECT_FALSE(read_setting(name, v)) << name;
    }
}

TEST_F(Settings, ConfigFolderIsAFileNotAFolder)
{
    // A plain file sits where the first folder of the settings path must go.
    write_file(scratch.path + "/Pellovar Games", "in the way");
    EXPECT_FALSE(write_setting("flags", 1));
    uint32_t v = 0;
    EXPECT_FALSE(read_setting("flags", v));
}

} // namespace

/*
 * Checks the file stream wrappers: short reads, bad seeks, failed writes and use of an unopened
 * file must throw StreamIOException with a fixed message and a code; negative and zero sizes,
 * seeking while writing, reopening and adopting a FILE handle are also tested. The thrown helper
 * turns each throw into a (message, code) pair, so a case is one EXPECT_EQ. Tests that need real
 * files create them in a ScratchFolder and read them back with read_file.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/streams.h"
#include "test_util.h"

namespace {

// Runs f and returns the message and code of the StreamIOException it throws.
template <typename F>
std::pair<std::string, int32_t> thrown(F f)
{
    try {
        f();
    } catch (const StreamIOException& e) {
        return {e.message, e.code};
    }
    // Reached only when f returns normally: the placeholder pair makes a missing throw fail the
    // comparison. Any other exception type passes through and fails the test itself.
    return {"(nothing thrown)", 0};
}

TEST(Streams, ShortReadExactThrowsWithPosition)
{
    ScratchFolder dir;
    write_file(dir.file("four"), "abcd");
    FileInputStream in(dir.file("four").c_str(), "rb");
    char buf[10];
    // Asking for 10 bytes from a 4-byte file throws, and the code carried is 4, the number of
    // bytes the file holds.
    auto [msg, code] = thrown([&] { in.read_exact(buf, 10); });
    EXPECT_EQ(msg, "error reading file");
    EXPECT_EQ(code, 4);

    // The stream stays usable after the failed read_exact. Plain read returns the short count, 4,
    // instead of throwing.
    in.seek(0);
    EXPECT_EQ(in.read(buf, 10), 4);
    EXPECT_EQ(in.tell(), 4);
}

TEST(Streams, ExceptionsCanBeCaughtByTheirStreamType)
{
    FileInputStream in;
    // A default-constructed stream has no file. The throw must match each stream's own Exception
    // type.
    EXPECT_THROW(in.tell(), InputStream::Exception);
    FileOutputStream out;
    EXPECT_THROW(out.tell(), OutputStream::Exception);
}

TEST(Streams, ClosedAndMissingFiles)
{
    // A failed open does not throw; it leaves the stream closed. Plain read then returns 0, while
    // every call below throws "file not opened" with code -1.
    FileInputStream missing("/nonexistent/file", "rb");
    EXPECT_TRUE(missing.is_closed());
    char buf[4];
    EXPECT_EQ(missing.read(buf, 4), 0);
    using P = std::pair<std::string, int32_t>;
    EXPECT_EQ(thrown([&] { missing.read_exact(buf, 4); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { missing.tell(); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { missing.seek(0); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { missing.seek_relative(1); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { missing.seek_from_end(0); }), P("file not opened", -1));

    FileOutputStream out;
    EXPECT_EQ(thrown([&] { out.write(buf, 4); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { out.seek(0); }), P("file not opened", -1));
    EXPECT_EQ(thrown([&] { out.seek_from_end(0); }), P("file not opened", -1));
}

TEST(Streams, NegativeAndZeroSizes)
{
    ScratchFolder dir;
    write_file(dir.file("f"), "xyz");
    FileInputStream in(dir.file("f").c_str(), "rb");
    FileOutputStream out(dir.file("g").c_str(), "wb");
    char buf[4];
    using P = std::pair<std::string, int32_t>;
    // Negative sizes throw from read_exact and write, but plain read just returns 0. Zero sizes do
    // nothing and leave both positions at 0.
    EXPECT_EQ(thrown([&] { in.read_exact(buf, -1); }), P("negative size in read()", -1));
    EXPECT_EQ(thrown([&] { out.write(buf, -1); }), P("negative size in write()", -1));
    EXPECT_EQ(in.read(buf, -5), 0);
    EXPECT_EQ(in.read(buf, 0), 0);
    EXPECT_NO_THROW(in.read_exact(buf, 0));
    EXPECT_NO_THROW(out.write(buf, 0));
    EXPECT_EQ(in.tell(), 0);
    EXPECT_EQ(out.tell(), 0);
}

TEST(Streams, SeekErrorReportsPosition)
{
    ScratchFolder dir;
    write_file(dir.file("f"), "0123456789");
    FileInputStream in(dir.file("f").c_str(), "rb");
    in.seek(3);
    // 3 - 100 lands before the start, so the seek fails with code 3, the position held when it was
    // tried. The stream still seeks afterwards: 2 back from the end of 10 bytes gives 8.
    auto [msg, code] = thrown([&] { in.seek_relative(-100); });
    EXPECT_EQ(msg, "file seek error");
    EXPECT_EQ(code, 3);
    in.seek_from_end(-2);
    EXPECT_EQ(in.tell(), 8);
}

TEST(Streams, WriteThenReadBack)
{
    ScratchFolder dir;
    {
        // "hello", then J over the h at offset 0, then ! at the end, gives "Jello!". close returns
        // true on success.
        FileOutputStream out(dir.file("w").c_str(), "wb");
        out.write("hello", 5);
        out.seek(0);
        out.write("J", 1);
        out.seek_from_end(0);
        out.write("!", 1);
        EXPECT_TRUE(out.close());
        EXPECT_TRUE(out.is_closed());
    }
    EXPECT_EQ(read_file(dir.file("w")), "Jello!");
}

TEST(Streams, FullDeviceWriteFailsWithPosition)
{
    // /dev/full opens normally but every write to it fails for lack of space; only the message is
    // checked here.
    FileOutputStream out("/dev/full", "wb");
    ASSERT_FALSE(out.is_closed());
    std::string big(1 << 16, 'x');
    auto [msg, code] = thrown([&] { out.write(big.data(), int32_t(big.size())); });
    EXPECT_EQ(msg, "error writing file");
}

TEST(Streams, ReopenClosesTheEarlierFile)
{
    ScratchFolder dir;
    write_file(dir.file("a"), "A");
    write_file(dir.file("b"), "B");
    FileInputStream in(dir.file("a").c_str(), "rb");
    // Opening b on a stream that holds a replaces a, so the first byte read is B. A failed open
    // returns false and leaves the stream closed rather than still on b.
    ASSERT_TRUE(in.open(dir.file("b").c_str(), "rb"));
    char c = 0;
    in.read_exact(&c, 1);
    EXPECT_EQ(c, 'B');
    EXPECT_FALSE(in.open(dir.file("missing").c_str(), "rb"));
    EXPECT_TRUE(in.is_closed());
}

TEST(Streams, AdoptedHandle)
{
    ScratchFolder dir;
    write_file(dir.file("h"), "data");
    // The stream takes an already opened FILE* and reads through it.
    FileInputStream in(fopen(dir.file("h").c_str(), "rb"));
    char buf[4];
    in.read_exact(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "data");
}

TEST(Streams, LongMessagesAreCutTo511Characters)
{
    std::string longer(600, 'm');
    // Messages are cut to 511 characters and the code passes through unchanged. A message of
    // exactly 511 keeps its full length.
    StreamIOException e(longer.c_str(), 9);
    EXPECT_EQ(std::string(e.what()), std::string(511, 'm'));
    EXPECT_EQ(e.code, 9);
    StreamIOException exact(std::string(511, 'k').c_str(), 1);
    EXPECT_EQ(strlen(exact.what()), 511u);
}

} // namespace

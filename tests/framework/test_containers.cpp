/*
 * Checks dynArray's growth rule, its order-keeping insert and remove, and its fatal assertions,
 * plus FixedString's length limit and format_text's cutting. Each misuse case runs as a death test
 * that must exit with code 100. Its message must name the header, a line number and the failed
 * expression.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/dynArray.h"
#include "framework/text.h"

namespace {

// One mebibyte per element, so asking for 1 << 20 of them in the misuse case asks for 2^40 bytes.
struct Huge {
    char bytes[1 << 20];
};

class Containers : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary again for each death test instead of running on
    // in a forked copy of this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Containers, GrowthRule)
{
    dynArray<int> a;
    EXPECT_EQ(a.capacity(), 0);
    a.push(1);
    EXPECT_EQ(a.capacity(), 9); // doubling 0 is too small: num + n + 8
    for (int i = 2; i <= 10; ++i)
        a.push(i);
    // The tenth push finds all 9 slots full, and 9 * 2 = 18 is enough for 10 items.
    EXPECT_EQ(a.capacity(), 18); // doubled
    a.insert(a.size(), 40);      // doubling (36) is too small: num + n + 8
    EXPECT_EQ(a.size(), 50);
    // 10 items already held, plus 40, plus 8, gives 58.
    EXPECT_EQ(a.capacity(), 58);
    a.insert(0, 0);
    // 51 items still fit in 58, so inserting at the front shifts the items without growing.
    EXPECT_EQ(a.capacity(), 58);
}

TEST_F(Containers, InsertAndRemoveKeepOrder)
{
    dynArray<int> a;
    int items[] = {1, 2, 3, 4, 5};
    // With a source pointer, insert copies n items in at the index, here into an empty array.
    a.insert(0, 5, items);
    int mid[] = {9, 8};
    a.insert(2, 2, mid);
    std::vector<int> got(a.begin(), a.end());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 9, 8, 3, 4, 5}));
    // remove(1, 3) drops the three items from index 1 on: 2, 9 and 8.
    a.remove(1, 3);
    got.assign(a.begin(), a.end());
    EXPECT_EQ(got, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(a.pop(), 5);
    a.remove(0, 3);
    EXPECT_TRUE(a.empty());
    // Without a source, the new items are expected to read as zero, and the returned pointer
    // addresses the first of them.
    int* zeros = a.insert(0, 3);
    EXPECT_EQ(zeros[0] + zeros[1] + zeros[2], 0);
}

TEST_F(Containers, MisuseIsFatal)
{
    struct Case {
        void (*misuse)();
        const char* expression;
    } cases[] = {
        {[] { dynArray<int> a; a.insert(1, 1); }, "at>=0 && at<=num"},
        {[] { dynArray<int> a; a.insert(-1, 1); }, "at>=0 && at<=num"},
        {[] { dynArray<int> a; a.insert(0, -1); }, "n>=0"},
        {[] { dynArray<int> a; a.push(1); a.remove(0, 2); }, "at\\+n<=num"},
        {[] { dynArray<int> a; a.pop(); }, "num>0"},
        {[] { dynArray<Huge> a; a.insert(0, 1 << 20); }, "np"}, // a terabyte
    };
    // Each expression is part of a regex, which is why the + in at+n is escaped.
    for (const Case& c : cases)
        EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(100),
                    std::string("framework/dynArray.h\\([0-9]+\\): failed ASSERT\\(") +
                        c.expression + "\\)");
}

TEST_F(Containers, FixedStrings)
{
    FixedString<8> s("1234567");
    EXPECT_STREQ(s.c_str(), "1234567");
    s = nullptr;
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EXIT(FixedString<8>("12345678"), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
    String64 a(std::string(63, 'a').c_str());
    EXPECT_EQ(a.length(), 63u);
}

TEST_F(Containers, FormatTextCutsAndTerminates)
{
    char small[32];
    EXPECT_STREQ(format_text(small, "%3d", 7), "  7");
    format_text(small, "%s", std::string(100, 'x').c_str());
    EXPECT_EQ(strlen(small), 31u);
}

} // namespace

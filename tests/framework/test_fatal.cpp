/*
 * Death tests for fatal_error and ASSERT, each run in a child process that must exit with code 100
 * and leave the expected text on standard error. They check the report text and that a registered
 * shutdown hook runs after it. They also check that the message reaches the log and that a failure
 * inside the hook still ends the process. A last test lists the environment settings under which
 * platform_error_box_allowed refuses to show a box.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#include "framework/log.h"
#include "platform/message_box.h"

namespace {

class Fatal : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void shutdown_marker()
{
    // Printed to stderr so the death test's regex can see that the hook ran after the message.
    fprintf(stderr, "orderly shutdown ran\n");
}

TEST_F(Fatal, ReportsRunsShutdownAndExits100)
{
    // (.|\n)* lets any text, newlines included, sit between the message and the marker.
    EXPECT_EXIT(
        {
            set_fatal_shutdown(shutdown_marker);
            fatal_error("can't create %s texture", "scene image");
        },
        ::testing::ExitedWithCode(100),
        "\n\ncan't create scene image texture\n(.|\n)*orderly shutdown ran");
}

TEST_F(Fatal, MessageIsAlsoLogged)
{
    // The log goes to standard output; send it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(fileno(stderr), fileno(stdout));
            fatal_error("can't init heightmap");
        },
        ::testing::ExitedWithCode(100), "ERROR: can't init heightmap");
}

TEST_F(Fatal, AssertionNamesFileLineAndExpression)
{
    EXPECT_EXIT(
        {
            int num = 0;
            ASSERT(num>0);
        },
        ::testing::ExitedWithCode(100),
        "tests/framework/test_fatal.cpp\\([0-9]+\\): failed ASSERT\\(num>0\\)");
}

TEST_F(Fatal, FailureInsideShutdownDoesNotLoop)
{
    // The hook calls fatal_error again, yet the process must still exit with 100 and show both
    // messages.
    EXPECT_EXIT(
        {
            set_fatal_shutdown([] { fatal_error("second failure"); });
            fatal_error("first failure");
        },
        ::testing::ExitedWithCode(100), "first failure(.|\n)*second failure");
}

TEST(ErrorBox, NeverShownInAutomatedRuns)
{
    struct Case {
        const char* var;
        const char* value;
    } cases[] = {
        {"OSTRELUND_NO_ERROR_BOX", "1"},
        {"CI", "true"},
        {"SDL_VIDEODRIVER", "offscreen"},
        {"SDL_VIDEODRIVER", "dummy"},
    };
    // DISPLAY is set so that each case's variable, not a missing display, is what refuses the box.
    setenv("DISPLAY", ":99", 1);
    for (const Case& c : cases) {
        // All three variables are cleared on each pass so that only the case's own variable is
        // set.
        unsetenv("OSTRELUND_NO_ERROR_BOX");
        unsetenv("CI");
        unsetenv("SDL_VIDEODRIVER");
        setenv(c.var, c.value, 1);
        EXPECT_FALSE(platform_error_box_allowed()) << c.var << "=" << c.value;
    }
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // With no X or Wayland display and none of the variables set, the box is refused too.
    EXPECT_FALSE(platform_error_box_allowed()) << "no display";
    // Left set, so anything later in this process sees the box refused.
    setenv("OSTRELUND_NO_ERROR_BOX", "1", 1);
}

} // namespace

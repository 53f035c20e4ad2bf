// Starting programs without waiting for them, web addresses and sleeping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "test_util.h"

namespace {

TEST(Process, StartsAProgramWithOnlyItsOwnPathAndDoesNotWait)
{
    ScratchFolder dir;
    const std::string program = dir.file("stand-in");
    // Waits a little before writing, so a caller that waited would see the file.
    write_file(program, "#!/bin/sh\nsleep 0.3\necho \"$0 $#\" > \"$(dirname \"$0\")/started\"\n");
    // With execute permission the script can run. It writes "$0 $#" beside itself, so the expected
    // text is its own path followed by 0 arguments.
    chmod(program.c_str(), 0755);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform_start_program(program.c_str()));
    // The script sleeps 0.3 s before it writes, so a return within 250 ms shows the call did not
    // wait for the program.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    std::string seen;
    // Polls every 25 ms for at most 200 rounds, about 5 seconds, until the file has content.
    for (int i = 0; i < 200 && seen.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        seen = read_file(dir.file("started"));
    }
    EXPECT_EQ(seen, program + " 0\n");
}

TEST(Process, ProgramsThatCannotStart)
{
    ScratchFolder dir;
    EXPECT_FALSE(platform_start_program(dir.file("missing").c_str()));
    // This file holds text and is never made executable, so starting it has to fail just like a
    // missing path.
    write_file(dir.file("plain"), "not a program");
    EXPECT_FALSE(platform_start_program(dir.file("plain").c_str()));
    EXPECT_FALSE(platform_start_program(""));
    EXPECT_FALSE(platform_start_program(nullptr));
}

TEST(Process, EmptyWebAddressesAreRefused)
{
    EXPECT_FALSE(platform_open_url(""));
    EXPECT_FALSE(platform_open_url(nullptr));
}

TEST(Process, SleepLastsAtLeastTheTimeAsked)
{
    const auto before = std::chrono::steady_clock::now();
    platform_sleep_ms(20);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    // Zero and negative durations only have to return; nothing here measures them.
    platform_sleep_ms(0);
    platform_sleep_ms(-5);
}

} // namespace

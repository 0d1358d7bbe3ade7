#include <gtest/gtest.h>
#include <vessa/console.h>

#include <atomic>

#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#endif

namespace {

using quillmere::testing::eventually;

// One Ctrl-C, as the console or terminal delivers it to this process.
bool press_ctrl_c() {
#ifdef _WIN32
    // Ctrl-C reaches every process attached to this console; Ctrl-C handling may have been turned
    // off for the process (it is inherited), so it is turned on first.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
    return ::kill(::getpid(), SIGINT) == 0;
#endif
}

// Whether a Ctrl-C can be sent to this process: on Windows it needs a console, which a program
// started without one can make for itself (Wine, under the test runner, cannot).
bool can_press_ctrl_c() {
#ifdef _WIN32
    return ::GetConsoleWindow() != nullptr || ::AllocConsole() != 0;
#else
    return true;
#endif
}

// The interrupt that stops a conversion after its current file: each Ctrl-C runs the interrupt
// callback (on Windows through the console's control handler, elsewhere through SIGINT), and
// none ends the program.
TEST(StopWatch, EachCtrlCRunsTheInterruptCallbackAndTheProgramGoesOn) {
    if (!can_press_ctrl_c()) {
        GTEST_SKIP() << "no console to send Ctrl-C to";
    }
    std::atomic<int> interrupts{0};
    std::atomic<int> ends{0};
    {
        vessa::StopWatch watch([&] { interrupts.fetch_add(1); }, [&] { ends.fetch_add(1); });
        ASSERT_TRUE(press_ctrl_c());
        ASSERT_TRUE(eventually([&] { return interrupts.load() == 1; }));
        ASSERT_TRUE(press_ctrl_c());
        ASSERT_TRUE(eventually([&] { return interrupts.load() == 2; }));
    }
    EXPECT_EQ(interrupts.load(), 2);
    EXPECT_EQ(ends.load(), 0);
}

}  // namespace

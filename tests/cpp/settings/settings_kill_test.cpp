// A process killed while it saves never leaves a broken settings file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "temp_folder.h"
#include "vessa_tray_base/settings_file.h"
#include "vessa_tray_base/tray_base_state.h"

namespace {

namespace fs = std::filesystem;
namespace tb = vessa::tray_base;

// Record number n: every field derived from n, with some bulk so a write takes a while.
tb::PersistedSettings record(long n) {
    tb::PersistedSettings s;
    s.opacity = 0.35 + static_cast<double>(n % 66) / 100.0;
    s.alwaysOnTop = n % 2 == 0;
    s.extra["counter"] = n;
    s.extra["padding"] = std::string(64 * 1024, static_cast<char>('a' + n % 26));
    return s;
}

// Saves records first, first + 1, ... until killed; tells the parent after the first save.
[[noreturn]] void save_forever(const fs::path& path, long first, int ready_fd) {
    for (long n = first;; ++n) {
        if (!tb::save_settings(path, record(n))) {
            ::_exit(2);
        }
        if (n == first) {
            const char byte = 1;
            if (::write(ready_fd, &byte, 1) != 1) {
                ::_exit(3);
            }
            ::close(ready_fd);
        }
    }
}

TEST(SettingsKill, FileAlwaysHoldsACompleteSavedRecord) {
    TempFolder dir;
    tb::TrayBaseConfig config;
    config.settings_file = "s.json";
    const fs::path path = dir / "app" / "s.json";
    ASSERT_TRUE(tb::save_settings(path, record(0)));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Kill at random moments spread over about two saves, however fast this disk is.
    const auto started = std::chrono::steady_clock::now();
    for (long n = 0; n < 3; ++n) {
        ASSERT_TRUE(tb::save_settings(path, record(n)));
    }
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count() /
                         3;
    std::uniform_int_distribution<long> delay_us(0, 2 * save_us);
    constexpr int kKills = 50;
    for (int i = 1; i <= kKills; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            save_forever(path, i * 1'000'000L, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool saved_once = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (saved_once) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(saved_once && WIFSIGNALED(status)) << "saver ended by itself: " << status;

        // The file parses and is, byte for byte, one record the child saved in full.
        const std::string text = read_bytes(path);
        const auto parsed = tb::parse_settings(text);
        ASSERT_TRUE(parsed) << "kill " << i << " left: " << text.substr(0, 200);
        const long n = parsed->extra.at("counter").get<long>();
        ASSERT_GE(n, i * 1'000'000L);
        ASSERT_EQ(text, tb::settings_file_text(record(n))) << "kill " << i;
    }
    // A kill inside a write leaves that writer's temporary file behind.
    int killed_mid_write = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        killed_mid_write += entry.path() != path ? 1 : 0;
    }
    std::printf("one save: %ld us; kills that interrupted a write: %d of %d\n",
                static_cast<long>(save_us), killed_mid_write, kKills);
    // The kills do land inside writes (the test is not only hitting the gaps between saves).
    EXPECT_GT(killed_mid_write, 0);

    // The next start reads the last record and clears the killed writers' temporary files.
    auto state = tb::create_tray_base_state(config, dir.path(), "app");
    ASSERT_TRUE(state) << state.error();
    EXPECT_GE(state.value()->settings->get().extra.at("counter").get<long>(), kKills * 1'000'000L);
    int left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) {
        ++left;
    }
    EXPECT_EQ(left, 1);
}

}  // namespace

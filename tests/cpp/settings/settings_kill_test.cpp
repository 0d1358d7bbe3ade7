// Faults during a save (the process killed, the disk full) never leave a broken settings file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Files in `folder` other than `file`: the temporary files of writers killed mid-write.
int leftovers(const fs::path& folder, const fs::path& file) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        n += entry.path() != file ? 1 : 0;
    }
    return n;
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
    // Kills go on until enough of them landed inside a write (a kill between two saves proves
    // little); how many that takes depends on the build and the disk, so only time caps it.
    constexpr int kInsideWrites = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0;
    int inside_writes = 0;
    while (inside_writes < kInsideWrites && std::chrono::steady_clock::now() < deadline) {
        const int i = ++kills;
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
        // A kill inside a write leaves that writer's temporary file behind.
        inside_writes = leftovers(path.parent_path(), path);
    }
    std::printf("one save: %ld us; kills that interrupted a write: %d of %d\n",
                static_cast<long>(save_us), inside_writes, kills);
    ASSERT_GE(inside_writes, kInsideWrites) << "only " << inside_writes << " of " << kills
                                            << " kills landed inside a write within a minute";

    // The next start reads the last record and clears the killed writers' temporary files.
    auto state = tb::create_tray_base_state(config, dir.path(), "app");
    ASSERT_TRUE(state) << state.error();
    EXPECT_GE(state.value()->settings->get().extra.at("counter").get<long>(), kills * 1'000'000L);
    EXPECT_EQ(leftovers(path.parent_path(), path), 0);
}

// A file system that fills up during a save: the save fails with the system's reason and the
// file keeps the last record whole. Needs a small file system of its own, mounted as root in a
// mount namespace of this test process alone (so no one else sees it, and none outlives it).
TEST(SettingsFullDisk, SaveFailsAndTheOldFileStaysWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs for a full disk needs root";
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        GTEST_SKIP() << "no mount namespace for a full disk: " << std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
    }
    TempFolder dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir.path()};

    tb::TrayBaseConfig config;
    config.settings_file = "s.json";
    auto state = tb::create_tray_base_state(config, dir.path(), "app");
    ASSERT_TRUE(state) << state.error();
    const fs::path path = state.value()->settings_path;
    ASSERT_FALSE(tb::update_settings(*state.value(), {{"outDir", "/home/u/Texts"}}).save_error);
    const std::string before = read_bytes(path);

    // Fill what is left of the disk.
    {
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    const auto update =
        tb::update_settings(*state.value(), {{"padding", std::string(64 * 1024, 'p')}});
    EXPECT_EQ(update.save_error, "No space left on device (os error 28)");
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(leftovers(path.parent_path(), path), 0);
    // Memory keeps the change until a save succeeds.
    EXPECT_EQ(update.settings["padding"].get<std::string>().size(), 64u * 1024u);

    // With room again, the next change saves both.
    fs::remove(dir / "filler");
    const auto next = tb::update_settings(*state.value(), {{"openWhenDone", true}});
    ASSERT_FALSE(next.save_error) << *next.save_error;
    const auto on_disk = tb::parse_settings(read_bytes(path));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->extra.at("outDir"), "/home/u/Texts");
    EXPECT_EQ(on_disk->extra.at("openWhenDone"), true);
    EXPECT_EQ(on_disk->extra.at("padding").get<std::string>().size(), 64u * 1024u);
}

}  // namespace

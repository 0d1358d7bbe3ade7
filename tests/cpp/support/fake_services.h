#pragma once

// Recording stand-ins for the shell's file-dialog and opener services, for a FakeApp.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessa/file_dialog.h"
#include "vessa/opener.h"

namespace quillmere::testing {

// Answers every dialog with what the test set and records how it was asked.
class FakeFileDialog final : public vessa::FileDialog {
  public:
    struct Shown {
        std::string kind;  // "files" or "folder"
        std::string title;
        std::vector<vessa::FileFilter> filters;
        std::string start_folder;  // the folder it opened in
    };

    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    std::vector<std::string> pick_files(const std::string& title,
                                        const std::vector<vessa::FileFilter>& filters) override {
        shown.push_back({"files", title, filters, start_folder});
        return files;
    }
    std::optional<std::string> pick_folder(const std::string& title) override {
        shown.push_back({"folder", title, {}, start_folder});
        return folder;
    }
    void set_start_folder(const std::string& where) override { start_folder = where; }

    std::vector<std::string> files;     // what pick_files answers
    std::optional<std::string> folder;  // what pick_folder answers
    std::vector<Shown> shown;
    std::string start_folder;  // set by set_start_folder
};

// Records the paths it is asked to open or reveal; fails with `failure` when that is set.
class FakeOpener final : public vessa::Opener {
  public:
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    vessa::Result<vessa::Done> open_path(const std::string& path) override {
        return answer("open", path);
    }
    vessa::Result<vessa::Done> reveal_item(const std::string& path) override {
        return answer("reveal", path);
    }

    std::vector<std::pair<std::string, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The paths given to open_path, in order.
    std::vector<std::string> opened() {
        std::vector<std::string> paths;
        for (const auto& [what, path] : calls()) {
            if (what == "open") {
                paths.push_back(path);
            }
        }
        return paths;
    }

    std::optional<std::string> failure;

  private:
    vessa::Result<vessa::Done> answer(const std::string& what, const std::string& path) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(what, path);
        if (failure) {
            return vessa::Err{*failure};
        }
        return vessa::Done{};
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace quillmere::testing

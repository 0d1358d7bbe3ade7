#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/batch.h"

namespace quillmere::testing {

// A batch environment with no saved settings, no Documents folder and no file manager; tests
// override what they watch (progress, passwords, recognition).
class QuietBatchEnvironment : public BatchEnvironment {
  public:
    nlohmann::json saved_out_dir() override { return nullptr; }
    void remember_out_dir(const std::string&) override {}
    nlohmann::json saved_open_when_done() override { return false; }
    Result<std::filesystem::path> documents_folder() override { return Err{"none here"}; }
    void open_folder(const std::string&) override {}
};

}  // namespace quillmere::testing

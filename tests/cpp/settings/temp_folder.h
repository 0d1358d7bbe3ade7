#pragma once

// The settings tests' names for the shared test helpers (test_files.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "test_files.h"

using TempFolder = quillmere::testing::TempDir;

inline std::string read_bytes(const std::filesystem::path& path) {
    return quillmere::testing::read_file(path);
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    quillmere::testing::write_file(path, bytes);
}

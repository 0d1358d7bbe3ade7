#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vessa/done.h"
#include "vessa/result.h"

// Operating-system file work of the settings store. The POSIX implementation is file_io_posix.cpp.
namespace vessa::tray_base::detail {

// "{description} (os error {code})"
std::string os_error_text(int code);

// True when the file system answers a metadata query for `path` (following links).
bool has_metadata(const std::filesystem::path& path);

// The whole file's bytes.
vessa::Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content: a temporary file in the same folder is written, flushed and renamed
// over the old one, so a crash leaves either the old or the new content. An existing file keeps
// its mode; one without write permission is left alone and the call fails with EACCES. A symbolic
// link is kept and its target replaced.
vessa::Result<vessa::Done> replace_file(const std::filesystem::path& path,
                                        std::string_view content);

// Removes temporary files of `path` left by writers that no longer run.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace vessa::tray_base::detail

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "vessa/done.h"
#include "vessa/result.h"

// Operating-system file work of the settings store, one implementation per platform; the text
// helpers they share are in file_io.cpp. Failures carry vessa::system_error_text.
namespace vessa::tray_base::detail {

// "1 MiB" for whole mebibytes, otherwise a count of bytes.
std::string size_text(std::size_t bytes);

// Temporary files are named ".<file name>.tmp-<pid>-<n>" so that stale ones can be told apart:
// the part before the process id.
std::string temp_prefix(const std::filesystem::path& target);

// True when the file system answers a metadata query for `path` (following links).
bool has_metadata(const std::filesystem::path& path);

// The whole file's bytes. Only a regular file is read (a symbolic link is followed): a folder,
// FIFO, socket or device is refused without being waited on ("not a regular file"), and so is a
// file of more than `max_bytes` ("larger than 1 MiB"), without reading past the limit.
vessa::Result<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// Renames `path` itself to "<path><suffix>" (a symbolic link is renamed, its target untouched),
// adding "-2", "-3", … when that name is taken, so that nothing is ever replaced. Returns the new
// path.
vessa::Result<std::filesystem::path> set_aside_file(const std::filesystem::path& path,
                                                    std::string_view suffix);

// The current UTC time as "20261214T121530Z" (usable in file names on every platform).
std::string utc_time_stamp();

// Replaces the file's content: a temporary file in the same folder is written, flushed and renamed
// over the old one, so a crash leaves either the old or the new content. An existing file keeps
// its mode; one without write permission is left alone and the call fails with EACCES. A symbolic
// link is kept and its target replaced. Anything but a regular file (also as a link's target) is
// never replaced: the call fails with "not a regular file".
vessa::Result<vessa::Done> replace_file(const std::filesystem::path& path,
                                        std::string_view content);

// Removes temporary files of `path` left by writers that no longer run.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace vessa::tray_base::detail

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vessa/process.h"

namespace quillmere {

// What a run that is ended by a signal can leave behind, and its removal: the hidden temporary
// files ".quillmere-<pid>-<8 hex>.tmp" that PDF hosts (and the batch's staging of names that are
// not UTF-8) write beside an output, and the private folders "quillmere-links-<pid>-XXXXXX" of
// HostPathLinks in the temporary folder. Both names carry the id of the process that owns them,
// so that a later run removes those whose owner no longer runs and leaves those of running ones.
namespace leftovers {

// The owner of a temporary file named `name`, or nothing when the name is not one.
std::optional<vessa::ProcessId> temporary_file_owner(std::string_view name);

// The owner of a links folder named `name`, or nothing when the name is not one.
std::optional<vessa::ProcessId> links_folder_owner(std::string_view name);

// A name for a temporary file of this process: ".quillmere-<own pid>-<8 random hex>.tmp".
std::string temporary_file_name();

// The name every links folder of this process starts with: "quillmere-links-<own pid>-".
std::string links_folder_prefix();

// Removes the temporary files in `folder` whose owner no longer runs. Failures are ignored.
void remove_stale_temporaries(const std::string& folder);

// Removes the links folders in `temp_base` whose owner no longer runs. Failures are ignored.
void remove_stale_links_folders(const std::string& temp_base);

// An output folder this process writes into, known while the object lives, so that
// remove_on_the_way_out() can clear it.
class OutputFolderInUse {
  public:
    explicit OutputFolderInUse(std::string folder);
    ~OutputFolderInUse();
    OutputFolderInUse(const OutputFolderInUse&) = delete;
    OutputFolderInUse& operator=(const OutputFolderInUse&) = delete;

  private:
    std::string folder_;
};

// A links folder of this process, known until forget_links_folder().
void note_links_folder(const std::string& folder);
void forget_links_folder(const std::string& folder);

// For a program that ends because of a signal, once its PDF hosts are killed and have stopped:
// removes this process's links folders and, from the output folders in use, the temporary files
// of this process and of hosts that no longer run. Takes only this module's own lock.
void remove_on_the_way_out();

}  // namespace leftovers
}  // namespace quillmere

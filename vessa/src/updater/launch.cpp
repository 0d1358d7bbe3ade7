// Starting the updated program: a process of its own session that outlives this one.
#include <string>
#include <vector>

#include "vessa/process.h"
#include "vessa/updater_service.h"

namespace vessa {

Result<Done> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = program;
    options.argv = args;
    options.detach = SpawnOptions::Detach::session;
    auto pid = spawn_process(options);
    if (!pid) {
        return Err{"cannot start " + program.string() + ": " + pid.error()};
    }
    return Done{};
}

}  // namespace vessa

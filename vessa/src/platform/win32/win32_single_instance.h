#pragma once

#include <string>

#include "vessa/channel_single_instance.h"

namespace vessa {

// Single instance on Windows without Qt: the instance lock is a named mutex in the session's
// "Local\" namespace, and later launches hand over through a named pipe; both names carry the
// application identifier and the user's SID. The pipe takes local clients only
// (PIPE_REJECT_REMOTE_CLIENTS) and keeps the default access list, which lets only this user
// write to it; a launch hands over only to a pipe served by a process of its own user. A mutex is
// owned by a thread: start and stop the service on one thread, as the shell does.
class Win32SingleInstance final : public ChannelSingleInstance {
  public:
    explicit Win32SingleInstance(SecondLaunchHandler handler);

    // The names used; empty before `start`.
    std::string mutex_name() const;
    std::string pipe_name() const;
};

}  // namespace vessa

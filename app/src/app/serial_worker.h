#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillmere {

// One thread that runs queued tasks one after another, in the order they were posted. Commands
// that must not hold the event loop (a conversion batch) run here and answer from here.
class SerialWorker {
  public:
    SerialWorker();
    // Lets the running task finish, drops the tasks still queued and joins the thread.
    ~SerialWorker();

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // The same as the destructor, earlier: afterwards `post` drops its task. Idempotent.
    void stop();

    // Queues `task`. Tasks must not throw.
    void post(std::function<void()> task);

  private:
    void loop();
    void shut_down();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
    std::once_flag stopped_;
};

}  // namespace quillmere

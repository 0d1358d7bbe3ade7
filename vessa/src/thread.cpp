/*
 * Runs a task to completion on a new POSIX thread with a chosen stack size and a thread name,
 * blocking the caller until it ends. `thread_main` receives a `ThreadTask` that points at the
 * caller's function and stack. This is sound only because `run_on_thread_with_stack` joins before
 * returning.
 */
#include "vessa/thread.h"

#include <pthread.h>

namespace vessa {
namespace {

struct ThreadTask {
    const std::function<void()>* task;
    std::string name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadTask*>(arg);
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    (*job->task)();
    return nullptr;
}

}  // namespace

Result<Done> run_on_thread_with_stack(const std::string& name, std::size_t stack_size,
                                      const std::function<void()>& task) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return Err{"unable to create thread attributes"};
    }
    ThreadTask job{&task, name};
    pthread_t thread;
    // A stack size that `pthread_attr_setstacksize` rejects, such as one below PTHREAD_STACK_MIN,
    // skips creation and is reported as a failure to create the thread.
    const bool created = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                         pthread_create(&thread, &attr, thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        return Err{"unable to create thread"};
    }
    pthread_join(thread, nullptr);
    return Done{};
}

}  // namespace vessa

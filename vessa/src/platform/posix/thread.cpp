/*
 * Runs work on new POSIX threads: run_on_thread_with_stack runs a task on a thread with a chosen
 * stack size and blocks until it finishes, while spawn_detached hands a heap copy of the task to a
 * detached thread that frees it. Each thread names itself before running its task.
 */
#include "vessa/thread.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vessa {
namespace {

// Holds only a pointer to the task, which stays valid because run_on_thread_with_stack joins the
// thread before `task` and this struct go out of scope.
struct ThreadTask {
    const std::function<void()>* task;
    std::string name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadTask*>(arg);
    set_current_thread_name(job->name);
    (*job->task)();
    return nullptr;
}

struct DetachedTask {
    std::function<void()> task;
    std::string name;
};

void* detached_main(void* arg) {
    // The thread owns the task from here and frees it when this function returns.
    std::unique_ptr<DetachedTask> job(static_cast<DetachedTask*>(arg));
    set_current_thread_name(job->name);
    job->task();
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
    // A stack size the system refuses, such as one below its minimum, fails here and no thread is
    // created.
    const bool created = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                         pthread_create(&thread, &attr, thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        return Err{"unable to create thread"};
    }
    pthread_join(thread, nullptr);
    return Done{};
}

Result<Done> spawn_detached(const std::string& name, std::function<void()> task) {
    auto job = std::make_unique<DetachedTask>(DetachedTask{std::move(task), name});
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return Err{"unable to create thread attributes"};
    }
    pthread_t thread;
    const bool created = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attr, detached_main, job.get()) == 0;
    pthread_attr_destroy(&attr);
    // When creation fails, `job` still owns the task and frees it on return.
    if (!created) {
        return Err{"unable to create thread " + name};
    }
    (void)job.release();  // owned by the thread now
    return Done{};
}

bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so wait_for returns false both on timeout and on a stop request;
    // the stop check tells them apart: true after the full delay, false once a stop was requested.
    return !wake.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void set_current_thread_name(const std::string& name) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace vessa

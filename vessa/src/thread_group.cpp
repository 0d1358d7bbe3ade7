// Threads with an owner that stops and joins them; the platform names them.
#include <system_error>

#include "vessa/thread.h"

namespace vessa {

ThreadGroup::~ThreadGroup() {
    stop_and_join();
}

Result<Done> ThreadGroup::spawn(const std::string& name,
                                std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return Err{"unable to create thread " + name + ": its owner is shutting down"};
    }
    // Finished threads are joined here, so a long-lived group keeps only the running ones.
    std::erase_if(threads_, [](const Member& member) { return member.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([name, finished, task = std::move(task)](std::stop_token stop) {
            set_current_thread_name(name);
            task(std::move(stop));
            finished->store(true);
        });
        threads_.push_back(Member{std::move(finished), std::move(thread)});
    } catch (const std::system_error&) {
        return Err{"unable to create thread " + name};
    }
    return Done{};
}

void ThreadGroup::stop_and_join() {
    std::vector<Member> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        threads.swap(threads_);
    }
    for (auto& member : threads) {
        member.thread.request_stop();
    }
    for (auto& member : threads) {
        if (member.thread.joinable()) {
            member.thread.join();
        }
    }
}

}  // namespace vessa

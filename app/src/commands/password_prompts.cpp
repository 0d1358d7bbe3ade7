#include "commands/password_prompts.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

namespace quillmere {

namespace {
// How often a waiting question looks at the batch's cancel flag, which is a plain atomic.
constexpr std::chrono::milliseconds kCancelCheck{100};
}  // namespace

std::optional<SecretString> PasswordPrompts::ask(const std::string& pdf_path, bool wrong,
                                                 const std::atomic<bool>& cancel,
                                                 const Announce& announce) {
    // A file that ends its try after the batch was cancelled asks nothing.
    if (cancel.load()) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        questions_.emplace(id, Question{});
    }
    // Announced outside the lock: the page may answer before the event call returns.
    const bool delivered =
        announce(nlohmann::json{{"requestId", id}, {"pdfPath", pdf_path}, {"wrong", wrong}});
    std::unique_lock lock(mutex_);
    const auto question = questions_.find(id);
    while (delivered && !question->second.answered && !cancel.load()) {
        answered_.wait_for(lock, kCancelCheck);
    }
    std::optional<SecretString> password;
    if (question->second.answered && !cancel.load()) {
        password = std::move(question->second.password);
    }
    questions_.erase(question);
    return password;
}

bool PasswordPrompts::answer(std::uint64_t id, std::optional<SecretString> password) {
    {
        std::lock_guard lock(mutex_);
        const auto question = questions_.find(id);
        if (question == questions_.end() || question->second.answered) {
            return false;
        }
        question->second.answered = true;
        question->second.password = std::move(password);
    }
    answered_.notify_all();
    return true;
}

std::size_t PasswordPrompts::waiting() const {
    std::lock_guard lock(mutex_);
    return questions_.size();
}

}  // namespace quillmere

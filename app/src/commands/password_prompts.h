#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "util/secret_string.h"

namespace quillmere {

// The window's questions for the passwords of locked PDFs in a batch. Each question is announced
// to the page by one event payload {"requestId","pdfPath","wrong"} and waits for the page's
// answer to that id (the command pdf_password) or for the batch to be cancelled. Several lanes
// may wait at once, each for its own file. Thread-safe.
class PasswordPrompts {
  public:
    // Delivers a question to the page; false when it could not be delivered.
    using Announce = std::function<bool(const nlohmann::json&)>;

    // Announces a question for `pdf_path` (`wrong`: the password tried last was not right) and
    // waits for its answer: the password, or nothing when the page skips the file, `cancel` is
    // set first, or the question could not be delivered. Once `cancel` is set, nothing is asked.
    std::optional<SecretString> ask(const std::string& pdf_path, bool wrong,
                                    const std::atomic<bool>& cancel, const Announce& announce);

    // The page's answer to question `id`: a password, or nothing to skip the file. False when
    // no question with that id is waiting (answered already, ended, or never asked).
    bool answer(std::uint64_t id, std::optional<SecretString> password);

    // How many questions are waiting.
    std::size_t waiting() const;

  private:
    struct Question {
        bool answered = false;
        std::optional<SecretString> password;
    };

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Question> questions_;
};

}  // namespace quillmere

#pragma once

#include <string>
#include <utility>

namespace quillmere {

// Overwrites every character of `text` with zeros, in a way the compiler may not leave out; the
// size is kept. For buffers that held a secret and are about to be released.
void wipe(std::string& text) noexcept;

// A secret text (a PDF's password) that is overwritten when it is released: its destructor and
// the moves and assignments that drop a value wipe the characters first. Carries the text only
// to where it is used: it has no stream output, and copies are explicit.
class SecretString {
  public:
    SecretString() = default;
    // Takes `text` over; the caller's buffer is wiped.
    explicit SecretString(std::string&& text);
    ~SecretString() { wipe(text_); }

    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    // Another SecretString holding the same text.
    SecretString copy() const;

    const std::string& reveal() const { return text_; }
    bool empty() const { return text_.empty(); }

  private:
    std::string text_;
};

}  // namespace quillmere

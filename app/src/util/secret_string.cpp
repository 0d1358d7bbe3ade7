#include "util/secret_string.h"

#include <cstddef>

namespace quillmere {

void wipe(std::string& text) noexcept {
    // Through a volatile pointer, so that a store into a buffer that dies next is not dropped.
    volatile char* chars = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        chars[i] = '\0';
    }
}

SecretString::SecretString(std::string&& text) : text_(text) {
    wipe(text);
    text.clear();
}

SecretString::SecretString(SecretString&& other) noexcept : text_(other.text_) {
    wipe(other.text_);
    other.text_.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = other.text_;
        wipe(other.text_);
        other.text_.clear();
    }
    return *this;
}

SecretString SecretString::copy() const {
    return SecretString(std::string(text_));
}

}  // namespace quillmere

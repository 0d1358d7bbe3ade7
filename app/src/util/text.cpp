#include "util/text.h"

#include <string>

namespace quillmere {

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(tail[i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace quillmere

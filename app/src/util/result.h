#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillmere {

// A value or one plain error sentence. Failures travel as values across layers.
template <class T>
class Result {
  public:
    Result(T value)
        : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design

    static Result failure(std::string message) {
        Result r;
        r.data_.template emplace<1>(std::move(message));
        return r;
    }

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const std::string& error() const { return std::get<1>(data_); }

  private:
    Result() = default;
    std::variant<T, std::string> data_;
};

// Shorthand for returning a failure: `return Err("...");` converts to any Result<T>.
struct Err {
    std::string message;
    template <class T>
    operator Result<T>() && {  // NOLINT: implicit by design
        return Result<T>::failure(std::move(message));
    }
};

}  // namespace quillmere

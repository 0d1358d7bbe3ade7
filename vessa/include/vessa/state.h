#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vessa {

// The application's managed state: at most one shared value per type, registered with
// `manage` and looked up by commands and hooks with `try_state`. Safe to use from any thread.
class StateRegistry {
  public:
    // Registers `value` as the state of type T. Returns false (and keeps the value already
    // registered) when a T is managed already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The managed T, or null when no T has been registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second);
    }

    template <class T>
    bool is_managed() const {
        return try_state<T>() != nullptr;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vessa

#pragma once
// The registry of shared records: values registered once under their type and
// looked up by type from any thread for the life of the process.
//
// A record type names itself for error messages with
//   static constexpr std::string_view kTypeName = "...";

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "core/fatal.h"

namespace qov::platform {

class StateRegistry {
 public:
  // Registers value under T. Returns false, and drops value, when T is registered.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The record of type T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The record of type T; looking up a record that was never registered is a
  // broken invariant and stops the process.
  template <typename T>
  T& state(std::source_location where = std::source_location::current()) const {
    auto record = try_state<T>();
    if (!record) fatal("state() called before manage() for " + std::string(T::kTypeName), where);
    return *record;  // records live until the process ends
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace qov::platform

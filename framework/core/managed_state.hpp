// Managed state by type: the application holds exactly one value of each registered type
// for its whole life and hands out references to it. Registration happens while the
// application is assembled (one thread); look-ups are safe from any thread afterwards.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "framework/base/fatal.hpp"

namespace fw {

class StateRegistry {
 public:
  // Returns false (and keeps the first value) when a value of this type is already held.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The held value of type T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The held value of type T. A look-up of a type never registered is a programming error.
  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) {
      fatal("managed state looked up before it was registered: " + type_name(typeid(T)));
    }
    return *value;  // the registry keeps the value alive for the application's life
  }

 private:
  static std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace fw

// StateStore: the web-view shell's store of shared values, one value of each
// type, found by its type.
//
// The program puts its values in before the event loop runs; afterwards the
// store only lends them out, so reads need no lock. Not for use from two
// threads while a value is being added.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace qd {

class StateStore {
 public:
  // Keeps `value` until the store ends. Returns false (and keeps the first
  // value) when a value of this type is already there.
  template <class T>
  bool manage(T value) {
    auto [it, added] = values_.try_emplace(std::type_index(typeid(T)));
    if (added) it->second = std::make_shared<T>(std::move(value));
    return added;
  }

  // The value of type T, or nullptr when none was put in.
  template <class T>
  T* try_get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qd

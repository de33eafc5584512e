// Stand-in for the web-view shell's state store: one value of each type.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace qd {

class StateStore {
 public:
  template <class T>
  bool manage(T value) {
    auto [it, added] = values_.try_emplace(std::type_index(typeid(T)));
    if (added) it->second = std::make_shared<T>(std::move(value));
    return added;
  }

  template <class T>
  T* try_get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qd

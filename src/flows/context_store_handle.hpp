#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "flows/context_store.hpp"

namespace velamark {

// The restore contexts as the application shares them: the store behind its own mutex. A holder
// that leaves by an exception poisons it; the text roads then refuse to use the store (their
// toast says storage) while other users go on with the data as it stands.
class ContextStoreHandle {
 public:
  explicit ContextStoreHandle(ContextStore store = {}) : store_(std::move(store)) {}
  ContextStoreHandle(const ContextStoreHandle&) = delete;
  ContextStoreHandle& operator=(const ContextStoreHandle&) = delete;

  // Holds the lock for its lifetime and poisons the store when it is left by an exception.
  class Guard {
   public:
    explicit Guard(ContextStoreHandle& handle)
        : handle_(handle), lock_(handle.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_)
        handle_.poisoned_ = true;
    }

    ContextStore& store() { return handle_.store_; }
    // True when an earlier holder failed while it held the lock.
    bool poisoned() const { return handle_.poisoned_; }

   private:
    ContextStoreHandle& handle_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // Runs `use` on the store under the lock, or fails with storage when the store is poisoned
  // (also when `use` itself fails by an exception, which poisons it for later callers).
  template <typename Use>
  auto with_store(Use&& use) -> Result<decltype(use(std::declval<ContextStore&>()))> {
    Guard guard(*this);
    if (guard.poisoned())
      return AppError(ErrorCode::storage);
    try {
      if constexpr (std::is_void_v<decltype(use(guard.store()))>) {
        use(guard.store());
        return {};
      } else {
        return use(guard.store());
      }
    } catch (...) {
      poisoned_ = true;
      return AppError(ErrorCode::storage);
    }
  }

 private:
  std::mutex mutex_;
  ContextStore store_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace velamark

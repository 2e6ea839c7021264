#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vl::privacy {

// Scratch objects shared by every thread: a search borrows one for its length and gives it
// back. No thread keeps one in thread-local storage, whose destructors run at thread exit
// (where some C++ runtimes, mingw-w64's among them, crash on them). The pool grows to the
// number of searches that ever ran at once; make it with `new` and never destroy it, so that
// threads still searching while the process ends find it alive.
template <typename T>
class ScratchPool {
  public:
    class Lease {
      public:
        Lease(ScratchPool& pool, std::unique_ptr<T> item) : pool_(&pool), item_(std::move(item)) {}
        ~Lease() { pool_->give_back(std::move(item_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

      private:
        ScratchPool* pool_;
        std::unique_ptr<T> item_;
    };

    // A free object, or a new one made by T's default constructor (which may throw).
    Lease borrow() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<T> item = std::move(free_.back());
                free_.pop_back();
                return Lease(*this, std::move(item));
            }
        }
        return Lease(*this, std::make_unique<T>());
    }

  private:
    void give_back(std::unique_ptr<T> item) noexcept {
        try {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(item));
        } catch (...) {
            // No room to keep it: it is freed here.
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

}  // namespace vl::privacy

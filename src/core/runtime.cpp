#include "core/runtime.hpp"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace velamark {

bool SteadyClock::sleep_until(time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The predicate is only the stop request: the wait returns at the deadline otherwise.
  wake_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

namespace {
// How long a thread beyond the first few stays around without work.
constexpr auto kIdleLinger = std::chrono::seconds(30);

// The last guard of every task: an exception that leaves a task (memory ran out where nothing
// answers for it) ends that task alone, never the program. The tasks that answer someone catch
// their own first and answer with their failure.
void run_guarded(const ThreadPool::Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velamark: a task ended early: %s\n", error.what());
  } catch (...) {
    std::fputs("velamark: a task ended early\n", stderr);
  }
}
}  // namespace

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_gone;
  std::deque<Task> queue;
  std::size_t max_threads = 1;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

ThreadPool::ThreadPool(std::size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->work_ready.notify_all();
  shared_->all_gone.wait(lock, [this] { return shared_->threads == 0; });
}

bool ThreadPool::post(Task task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->closing)
    return false;
  shared_->queue.push_back(std::move(task));
  if (shared_->idle >= shared_->queue.size()) {
    shared_->work_ready.notify_one();
    return true;
  }
  if (shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    std::thread(worker_loop, shared_).detach();
  }
  // At the cap the task waits in the queue for the next free thread.
  return true;
}

void ThreadPool::worker_loop(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->queue.empty()) {
      if (shared->closing)
        break;
      ++shared->idle;
      bool woke = shared->work_ready.wait_for(
          lock, kIdleLinger, [&] { return !shared->queue.empty() || shared->closing; });
      --shared->idle;
      if (!woke)
        break;  // idle for too long
      continue;
    }
    Task task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
  --shared->threads;
  shared->all_gone.notify_all();
}

Runtime::Runtime(std::shared_ptr<MonotonicClock> clock)
    : clock_(std::move(clock)), workers_(256), blocking_(64) {}

Runtime::~Runtime() {
  stop_.request_stop();
}

void Runtime::spawn(std::function<void()> task) {
  workers_.post(std::move(task));
}

bool Runtime::sleep_for(MonotonicClock::duration how_long) {
  return clock_->sleep_until(clock_->now() + how_long, stop_.get_token());
}

bool Runtime::sleep_until(MonotonicClock::time_point deadline) {
  return clock_->sleep_until(deadline, stop_.get_token());
}

void Notify::notify_one() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool Notify::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [this] { return permit_; }))
    return false;
  permit_ = false;
  return true;
}

}  // namespace velamark

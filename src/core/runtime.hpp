#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace velamark {

// The monotonic clock that timers and the tray indicator read. Production uses the steady
// clock; tests hand in a clock whose time only moves when they say so.
class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
  // Blocks until `deadline` has come or `stop` is requested; false when it was stopped.
  virtual bool sleep_until(time_point deadline, std::stop_token stop) = 0;
};

// std::chrono::steady_clock, sleeping on a condition variable so that a stop request ends the
// sleep at once.
class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(time_point deadline, std::stop_token stop) override;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

// A set of worker threads that grows when every thread is busy, so that a task which blocks for
// a long time (the tray indicator runs for the life of the process) never starves the others.
// Threads that stay idle for a while leave again.
class ThreadPool {
 public:
  using Task = std::function<void()>;

  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();  // waits for every thread; tasks must honour the runtime's stop request
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is closing: the task was not taken.
  bool post(Task task);

 private:
  struct Shared;
  static void worker_loop(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The asynchronous runtime: a worker pool for tasks (actions, file lists, page command tasks,
// the tray indicator, toast timers, second launches) and a separate pool for blocking file,
// image and process work. Both are plain threads; nothing polls.
class Runtime {
 public:
  explicit Runtime(std::shared_ptr<MonotonicClock> clock = std::make_shared<SteadyClock>());
  ~Runtime();  // requests stop, then waits for the threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a detached task on the worker pool; nobody waits for it.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool and waits for its value on the calling thread.
  template <typename F>
  auto run_blocking(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto done = job->get_future();
    if (!blocking_.post([job] { (*job)(); }))
      (*job)();  // shutting down: do the work here rather than never
    return done.get();
  }

  // Sleeps on the runtime's clock; false when the runtime is shutting down.
  bool sleep_for(MonotonicClock::duration how_long);
  bool sleep_until(MonotonicClock::time_point deadline);

  MonotonicClock& clock() { return *clock_; }
  const std::shared_ptr<MonotonicClock>& shared_clock() const { return clock_; }
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stopping() const { return stop_.stop_requested(); }

 private:
  std::shared_ptr<MonotonicClock> clock_;
  std::stop_source stop_;
  ThreadPool workers_;
  ThreadPool blocking_;
};

// A wake-up signal with at most one stored permit: a notification given while nobody waits ends
// the next wait at once; several notifications collapse into one.
class Notify {
 public:
  void notify_one();
  // Waits for a permit; false when `stop` was requested first.
  bool wait(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace velamark

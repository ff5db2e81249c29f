// Worker threads of one encoder context. The calling thread takes part in
// every job, so a pool of n threads starts n - 1 of its own.
#ifndef VURO_ENC_THREAD_POOL_H
#define VURO_ENC_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/spin_wait.h"

namespace vuro {

class thread_pool_t {
 public:
  explicit thread_pool_t(int threads);
  ~thread_pool_t();
  thread_pool_t(const thread_pool_t&) = delete;
  thread_pool_t& operator=(const thread_pool_t&) = delete;

  // Threads, the caller's included.
  int size() const { return (int)workers_.size() + 1; }

  // Runs job(t) for every t in 0 .. size() - 1 at once, t = 0 on the
  // caller, each with the caller's choice of vector kernels, and returns
  // when all have returned. An exception is passed on to the caller (that
  // of the lowest t when there are several).
  void run(const std::function<void(int)>& job);

  // job(k) once for each k in 0 .. n - 1, spread over the threads; the
  // exception of the lowest k is passed on.
  void parallel_for(int n, const std::function<void(int)>& job);

 private:
  void work(int t);
  void stop();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  const std::function<void(int)>* job_ = nullptr;
  unsigned cpu_flags_ = 0;
  std::atomic<uint64_t> generation_{0};  // changed under the lock
  int pending_ = 0;
  bool stop_ = false;
  std::vector<std::exception_ptr> errors_;
};

// The thread count of a setting: 0 means one per core.
int resolve_thread_count(int threads);

}  // namespace vuro

#endif

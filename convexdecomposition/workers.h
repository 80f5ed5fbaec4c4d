#pragma once
// The library's worker threads: a small fixed pool per decomposition, loops split over
// it, and the per-thread state that a task carries from the thread that made it to the
// thread that runs it. Internal; the fast path uses it, the reference path never does.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hullmath.h"

namespace cd {

class WorkerPool;

// The per-thread state that work moved to another thread must see: what the thread
// that hands the work out has at that moment.
struct ThreadContext {
  float planeTolerance = 0.001f;
  ExecutionPath path = ExecutionPath::FAST;
  WorkerPool* pool = nullptr;

  static ThreadContext capture();
  void install() const;
};

// While alive, the calling thread's state is the given context; the old state comes
// back afterwards.
class ContextScope {
 public:
  explicit ContextScope(const ThreadContext& context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ThreadContext saved_;
};

// While alive, loops on the calling thread use pool (null: none); nothing else of the
// thread's state changes.
class PoolScope {
 public:
  explicit PoolScope(WorkerPool* pool);
  ~PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  WorkerPool* saved_;
};

// While alive, loops on the calling thread use its pool if it has one, else a pool of
// threads threads (0: one per core) made for the scope when that is more than one; the
// pool's workers start only with the first loop that needs them.
class PoolIfNone {
 public:
  explicit PoolIfNone(unsigned threads);
  ~PoolIfNone();
  PoolIfNone(const PoolIfNone&) = delete;
  PoolIfNone& operator=(const PoolIfNone&) = delete;

 private:
  std::unique_ptr<WorkerPool> own_;
  PoolScope scope_;
};

// threads - 1 worker threads, started when the first task arrives; the thread that
// owns the pool is the remaining one and helps while it waits.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that work on the pool's tasks, the owner included.
  unsigned threadCount() const { return threads_; }

  // Threads waiting for work at this moment: a hint, which may be stale at once.
  size_t idleThreads() const { return idle_.load(std::memory_order_relaxed); }

  // Threads that can take part of a loop now: the idle ones, or all the others while
  // the workers have not been started (they start here, so a run made only of loops
  // gets its threads too).
  size_t helpersAvailable();

  // Queues a task. Urgent tasks (parts of a loop that someone waits for) go first.
  void submit(std::function<void()> task, bool urgent);

  // Queues copies of an urgent task at once.
  void submitUrgentCopies(const std::function<void()>& task, size_t copies);

  // Runs queued tasks on the calling thread until done() holds; sleeps while there is
  // nothing to run. done() is checked again after every signal().
  void helpUntil(const std::function<bool()>& done);

  // Wakes the threads that wait in helpUntil.
  void signal();

  // Tasks waiting in the queue at this moment: a hint, which may be stale at once.
  size_t queuedTasks() const { return queued_.load(std::memory_order_relaxed); }

  // Threads serving crews at this moment, which leave them for queued work: a hint.
  size_t crewThreads() const { return crewThreads_.load(std::memory_order_relaxed); }
  // Crews alive.
  size_t crews() const { return crews_.load(std::memory_order_relaxed); }
  // The helpers of one share when the threads are shared evenly among parties (at
  // least 1), each counting its caller: rounded up, so that no thread is left out.
  size_t helpersPerShare(size_t parties) const {
    const size_t even = (threadCount() + parties - 1) / parties;
    return even - 1;
  }

 private:
  void startWorkers();
  void workerLoop();
  bool popTask(std::function<void()>& task);

  const unsigned threads_;
  std::atomic<bool> started_{false};
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable taskReady_;  // workers wait here for tasks
  std::condition_variable progress_;   // helpUntil waits here for tasks and signals
  std::atomic<bool> stopping_{false};
  uint64_t signals_ = 0;
  // The queue's length, for threads that poll for work without the lock.
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> idle_{0};
  std::atomic<size_t> crewThreads_{0};  // threads serving crews
  std::atomic<size_t> crews_{0};  // crews alive, which share the threads evenly
  std::atomic<size_t> crewCalls_{0};  // crews' calls for helpers still queued
  // Crews alive, whose open rounds a helper with nothing to do in its own crew may
  // take items of (null: a free slot; a crew that finds none free is not visited); a
  // crew's state outlives it here, so that a helper may look at a slot that has just
  // been freed.
  static constexpr size_t CREW_SLOTS = 32;
  std::atomic<void*> crewSlots_[CREW_SLOTS] = {};
  std::vector<std::shared_ptr<void>> endedCrews_;
  std::mutex endedMutex_;
  friend class Crew;
};

// The pool that loops on this thread use; null when they run on this thread alone.
WorkerPool* currentPool();

// The number of threads that "all cores" means: at least 1.
unsigned hardwareThreads();

// Work handed to the current pool to run beside the caller's own: a worker that is
// free takes it, and wait() runs it on the calling thread if none has by then. Either
// way it runs once, with the calling thread's state, unless cancelled before it starts.
// Urgent work goes before the tasks queued already, other work after them.
class SideTask {
 public:
  explicit SideTask(std::function<void()> work, bool urgent = true);
  ~SideTask() { wait(); }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns when the work is done.
  void wait();
  // Keeps the work from running when no worker has started it; true when it will not
  // run.
  bool cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A few of the current pool's idle threads held for a burst of short loops, as in a hull
// build whose rounds of work come every few microseconds: the helpers poll for each
// round instead of being handed it, so a round costs its caller well under a
// microsecond to start. A helper leaves when the crew is dismissed, when tasks wait in
// the pool while no round runs, when no round has come for a while, or when the crew
// holds more than its share of the pool (its threads split evenly among the crews
// alive, each caller counted), so that builds side by side each get their part; a
// round runs with whoever is there, the caller included, so its results never depend
// on who helped. A helper whose own crew has no item left to claim takes items of the
// other crews' rounds meanwhile.
class Crew {
 public:
  // Asks for up to most helpers among the threads idle now; none without a pool.
  explicit Crew(size_t most);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Helpers in the crew at this moment: a hint.
  size_t helpers() const;

  // Runs item(i) for every i in [0, count), on this thread and the helpers, and
  // returns when all are done. Items must not depend on one another. A round whose
  // items are few for the threads there runs on this thread alone.
  void run(size_t count, const std::function<void(size_t)>& item);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::atomic<void*>* slot_ = nullptr;  // this crew's place among the pool's crews
};

// Runs body(begin, end) over consecutive chunks of [0, count), each of about grain
// items, on this thread and the current pool's workers, and returns when all chunks
// are done. Chunks must not depend on one another. While crews are alive the loop
// takes the idle threads or one share of the pool, as one more crew would.
void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

}  // namespace cd

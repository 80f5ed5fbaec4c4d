#include "workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cd {

namespace {

thread_local WorkerPool* threadPool = nullptr;

// A thread that runs out of work polls this long for more before it sleeps: the
// loops inside one hull build come many times a millisecond, and a wake-up from
// sleep costs more than a short loop's work.
constexpr std::chrono::microseconds SPIN_TIME(50);

// Calls ready() until it holds or SPIN_TIME has passed, yielding in between; returns
// its last answer.
template <class F>
bool spinUntil(F&& ready) {
  const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::yield();
  }
}

// A short pause in a polling loop, which leaves the core's other thread and the
// memory system alone.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// One parallelFor call: chunks are claimed in order by whoever comes first.
struct LoopJob {
  const std::function<void(size_t, size_t)>* body;
  size_t count;
  size_t chunks;
  ThreadContext context;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;

  void work() {
    for (;;) {
      const size_t c = next.fetch_add(1);
      if (c >= chunks) return;
      (*body)(c * count / chunks, (c + 1) * count / chunks);
      if (done.fetch_add(1) + 1 == chunks) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
      }
    }
  }
};

}  // namespace

ThreadContext ThreadContext::capture() {
  ThreadContext c;
  c.planeTolerance = cd::planeTolerance;
  c.path = executionPath;
  c.pool = threadPool;
  return c;
}

void ThreadContext::install() const {
  cd::planeTolerance = planeTolerance;
  executionPath = path;
  threadPool = pool;
}

ContextScope::ContextScope(const ThreadContext& context) : saved_(ThreadContext::capture()) { context.install(); }

ContextScope::~ContextScope() { saved_.install(); }

PoolScope::PoolScope(WorkerPool* pool) : saved_(threadPool) { threadPool = pool; }

PoolScope::~PoolScope() { threadPool = saved_; }

namespace {

std::unique_ptr<WorkerPool> poolUnlessOne(unsigned threads) {
  if (threadPool != nullptr) return nullptr;
  if (threads == 0) threads = hardwareThreads();
  return threads > 1 ? std::make_unique<WorkerPool>(threads) : nullptr;
}

}  // namespace

PoolIfNone::PoolIfNone(unsigned threads) : own_(poolUnlessOne(threads)), scope_(own_ ? own_.get() : threadPool) {}

PoolIfNone::~PoolIfNone() = default;

WorkerPool::WorkerPool(unsigned threads) : threads_(threads > 0 ? threads : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  taskReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::startWorkers() {
  started_.store(true);
  workers_.reserve(threads_ - 1);
  for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this] { workerLoop(); });
}

void WorkerPool::submit(std::function<void()> task, bool urgent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty() && threads_ > 1) startWorkers();
    if (urgent) {
      queue_.push_front(std::move(task));
    } else {
      queue_.push_back(std::move(task));
    }
    queued_.store(queue_.size(), std::memory_order_relaxed);
    ++signals_;
  }
  taskReady_.notify_one();
  progress_.notify_all();
}

void WorkerPool::submitUrgentCopies(const std::function<void()>& task, size_t copies) {
  if (copies == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty() && threads_ > 1) startWorkers();
    for (size_t i = 0; i < copies; ++i) queue_.push_front(task);
    queued_.store(queue_.size(), std::memory_order_relaxed);
    ++signals_;
  }
  if (copies == 1) {
    taskReady_.notify_one();
  } else {
    taskReady_.notify_all();
  }
  progress_.notify_all();
}

size_t WorkerPool::helpersAvailable() {
  if (!started_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty() && threads_ > 1) {
      startWorkers();
      return threads_ - 1;
    }
  }
  return idleThreads();
}

bool WorkerPool::popTask(std::function<void()>& task) {
  if (queue_.empty()) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_relaxed);
  return true;
}

void WorkerPool::workerLoop() {
  for (;;) {
    std::function<void()> task;
    idle_.fetch_add(1);
    spinUntil([this] { return queued_.load(std::memory_order_relaxed) != 0 || stopping_.load(); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taskReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      idle_.fetch_sub(1);
      if (!popTask(task)) return;
    }
    task();
    signal();
  }
}

void WorkerPool::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++signals_;
  }
  progress_.notify_all();
}

void WorkerPool::helpUntil(const std::function<bool()>& done) {
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = signals_;
    }
    // A change that makes done() true is followed by a signal, so it is either seen
    // here or it moves signals_ past seen.
    if (done()) return;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!popTask(task)) {
        idle_.fetch_add(1);
        progress_.wait(lock, [&] { return signals_ != seen || !queue_.empty(); });
        idle_.fetch_sub(1);
        continue;
      }
    }
    task();
    signal();
  }
}

WorkerPool* currentPool() { return threadPool; }

unsigned hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

struct SideTask::State {
  std::function<void()> work;
  ThreadContext context;
  std::atomic<bool> taken{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;

  bool claim() { return !taken.exchange(true); }
  void run() {
    work();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_all();
  }
};

SideTask::SideTask(std::function<void()> work, bool urgent) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  state_->context = ThreadContext::capture();
  WorkerPool* pool = threadPool;
  if (pool == nullptr || pool->threadCount() <= 1) return;
  std::shared_ptr<State> state = state_;
  pool->submit(
      [state] {
        if (!state->claim()) return;
        ContextScope scope(state->context);
        state->run();
      },
      urgent);
}

void SideTask::wait() {
  if (state_->claim()) {
    state_->run();
    return;
  }
  if (spinUntil([&] {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->done;
      }))
    return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->done; });
}

bool SideTask::cancel() {
  if (!state_->claim()) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->done = true;
  return true;
}

namespace {

// A crew helper with no round to work on leaves after this long, so that a build
// that has moved on to work of its own does not hold threads that others could use.
constexpr std::chrono::microseconds CREW_IDLE_TIME(2000);

}  // namespace

// A round's items are claimed through claim, which holds the round's number in its
// high half and the next item in its low half; the round's item count is tagged with
// its number the same way. An item is claimed only against the count of its own
// round, and only while that round is the current one, so it runs with its own
// round's work and while the caller waits for that round.
struct Crew::State : std::enable_shared_from_this<Crew::State> {
  WorkerPool* pool = nullptr;
  ThreadContext context;
  std::atomic<uint64_t> claim{0};
  std::atomic<uint64_t> count{0};
  std::atomic<const std::function<void(size_t)>*> item{nullptr};
  std::atomic<size_t> done{0};
  std::atomic<size_t> members{0};
  std::atomic<size_t> coming{0};  // helpers asked for that have not joined yet
  std::atomic<bool> dismissed{false};
  size_t wanted = 0;
  uint32_t round = 0;  // the caller's alone, as are the two below
  uint32_t calls = 0;
  uint32_t lastAsked = 0;

  // The helpers this crew may hold now: the pool's threads shared evenly among the
  // crews alive, less this crew's caller. Shares are rounded up, so that no thread is
  // left out; the crew that asks last then finds one thread fewer.
  size_t share() const { return std::min(wanted, pool->helpersPerShare(std::max<size_t>(1, pool->crews()))); }

  // Asks the pool's idle threads to join, up to the crew's share.
  void recruit() {
    lastAsked = calls;
    const size_t have = members.load() + coming.load();
    const size_t most = share();
    if (have >= most) return;
    const size_t asked = std::min(most - have, pool->helpersAvailable());
    if (asked == 0) return;
    coming.fetch_add(asked);
    pool->crewCalls_.fetch_add(asked);
    std::shared_ptr<State> self = shared_from_this();
    pool->submitUrgentCopies(
        [self] {
          self->pool->crewCalls_.fetch_sub(1);
          self->coming.fetch_sub(1);
          if (!self->dismissed.load()) self->serve();
        },
        asked);
  }

  static uint32_t roundOf(uint64_t tagged) { return static_cast<uint32_t>(tagged >> 32); }
  static size_t indexOf(uint64_t tagged) { return static_cast<size_t>(tagged & 0xffffffffu); }

  // Whether the current round has items left to claim: a hint.
  bool hasOpenItems() const {
    const uint64_t c = claim.load(std::memory_order_relaxed);
    const uint64_t n = count.load(std::memory_order_relaxed);
    return roundOf(n) == roundOf(c) && indexOf(c) < indexOf(n);
  }

  // Runs an item of another crew's open round, with that crew's thread state; false
  // when no crew has one.
  bool visitOthers() {
    for (std::atomic<void*>& slot : pool->crewSlots_) {
      State* other = static_cast<State*>(slot.load(std::memory_order_acquire));
      if (other == nullptr || other == this || !other->hasOpenItems()) continue;
      ContextScope scope(other->context);
      if (other->workOn()) return true;
    }
    return false;
  }

  // Claims and runs an item of the current round; false when none is left.
  bool workOn() {
    uint64_t c = claim.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t n = count.load(std::memory_order_acquire);
      // The count is published first: a claim of the round after it is not yet open.
      if (roundOf(n) != roundOf(c) || indexOf(c) >= indexOf(n)) return false;
      const std::function<void(size_t)>* f = item.load(std::memory_order_acquire);
      if (claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        (*f)(indexOf(c));
        done.fetch_add(1, std::memory_order_release);
        return true;
      }
      // c now holds the claim as it is: another item, or another round.
    }
  }

  // Tasks wait in the pool; crews' calls for helpers do not count.
  bool othersWait() const {
    return pool->queuedTasks() > pool->crewCalls_.load(std::memory_order_relaxed);
  }

  // Takes this helper out of the crew when the crew holds more than its share; true
  // when it did.
  bool leaveOverShare() {
    size_t have = members.load(std::memory_order_relaxed);
    const size_t most = share();
    while (have > most)
      if (members.compare_exchange_weak(have, have - 1)) return true;
    return false;
  }

  // Takes this helper into the crew while the crew is below its share; true when it
  // did.
  bool joinWithinShare() {
    size_t have = members.load(std::memory_order_relaxed);
    const size_t most = share();
    while (have < most)
      if (members.compare_exchange_weak(have, have + 1)) return true;
    return false;
  }

  void serve() {
    if (!joinWithinShare()) return;
    pool->crewThreads_.fetch_add(1, std::memory_order_relaxed);
    bool left = false;
    {
      ContextScope scope(context);
      auto idleSince = std::chrono::steady_clock::now();
      for (unsigned spins = 0;; ++spins) {
        if (dismissed.load(std::memory_order_acquire)) break;
        if (workOn() || visitOthers()) {
          spins = 0;
          idleSince = std::chrono::steady_clock::now();
          if (othersWait()) break;
          if ((left = leaveOverShare())) break;
          continue;
        }
        pause();
        if ((spins & 255) == 255) {
          if (othersWait()) break;
          if ((left = leaveOverShare())) break;
          if (std::chrono::steady_clock::now() - idleSince > CREW_IDLE_TIME) break;
          // A thread that shares this core, the caller's perhaps, gets its turn.
          std::this_thread::yield();
        }
      }
    }
    pool->crewThreads_.fetch_sub(1, std::memory_order_relaxed);
    if (!left) members.fetch_sub(1);
  }
};

Crew::Crew(size_t most) : state_(std::make_shared<State>()) {
  WorkerPool* pool = threadPool;
  if (pool == nullptr || pool->threadCount() <= 1 || most == 0) return;
  state_->pool = pool;
  state_->context = ThreadContext::capture();
  state_->wanted = std::min(most, static_cast<size_t>(pool->threadCount() - 1));
  pool->crews_.fetch_add(1);
  for (std::atomic<void*>& slot : pool->crewSlots_) {
    void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, state_.get(), std::memory_order_acq_rel)) {
      slot_ = &slot;
      break;
    }
  }
  state_->recruit();
}

Crew::~Crew() {
  state_->dismissed.store(true, std::memory_order_release);
  WorkerPool* pool = state_->pool;
  if (pool == nullptr) return;
  pool->crews_.fetch_sub(1);
  if (slot_ == nullptr) return;
  slot_->store(nullptr, std::memory_order_release);
  // A helper that read the slot before it was freed may still look at the state.
  std::lock_guard<std::mutex> lock(pool->endedMutex_);
  pool->endedCrews_.push_back(state_);
}

size_t Crew::helpers() const { return state_->members.load(std::memory_order_relaxed); }

void Crew::run(size_t count, const std::function<void(size_t)>& item) {
  State& s = *state_;
  // Threads that were busy when the crew was made, or that other crews have let go,
  // may be free now.
  if (s.pool != nullptr && ++s.calls - s.lastAsked >= 8 && s.pool->idleThreads() != 0) s.recruit();
  if (count <= 1 || s.members.load(std::memory_order_relaxed) == 0) {
    for (size_t i = 0; i < count; ++i) item(i);
    return;
  }
  ++s.round;
  const uint64_t tag = static_cast<uint64_t>(s.round) << 32;
  s.done.store(0, std::memory_order_relaxed);
  s.item.store(&item, std::memory_order_relaxed);
  s.count.store(tag | count, std::memory_order_release);
  s.claim.store(tag, std::memory_order_release);
  while (s.workOn()) {
  }
  for (unsigned spins = 1; s.done.load(std::memory_order_acquire) != count; ++spins) {
    pause();
    if ((spins & 255) == 0) std::this_thread::yield();
  }
}

void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  if (grain == 0) grain = 1;
  WorkerPool* pool = threadPool;
  const size_t chunks = (count + grain - 1) / grain;
  if (pool == nullptr || pool->threadCount() <= 1 || chunks <= 1) {
    body(0, count);
    return;
  }
  auto job = std::make_shared<LoopJob>();
  job->body = &body;
  job->count = count;
  job->chunks = chunks;
  job->context = ThreadContext::capture();
  // Threads that are out of work help at once, and those that poll for a crew's
  // rounds leave it for the loop; where none is, the copies wait for the first threads
  // that finish their work, which then take what chunks are left (a copy that comes
  // after the last chunk does nothing). Beside crews the loop counts as one more of
  // them: it takes the idle threads, or a share of the pool, so that the crews' builds
  // go on with the rest.
  const size_t idle = pool->helpersAvailable();
  size_t most = pool->threadCount() - 1;
  const size_t crews = pool->crews();
  if (crews != 0) most = std::min(most, std::max(idle, pool->helpersPerShare(crews + 1)));
  const size_t helpers = std::min(chunks - 1, most);
  if (helpers == 0) {
    body(0, count);
    return;
  }
  pool->submitUrgentCopies(
      [job] {
        ContextScope scope(job->context);
        job->work();
      },
      helpers);
  job->work();
  if (spinUntil([&] { return job->done.load() == job->chunks; })) return;
  std::unique_lock<std::mutex> lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done.load() == job->chunks; });
}

}  // namespace cd

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "workers.h"

namespace {

// Chunk 0 waits until some thread other than the caller has run a chunk: a loop that
// stays on the calling thread (for instance because the pool's workers were never
// started) runs all chunks in one call and is caught here after the wait. A worker
// may also take every chunk before the caller claims one: that is sharing too.
struct LoopWitness {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<size_t, size_t>> ranges;
  bool otherThreadRan = false;

  void run(size_t begin, size_t end, std::thread::id caller) {
    std::unique_lock<std::mutex> lock(mutex);
    ranges.emplace_back(begin, end);
    if (std::this_thread::get_id() != caller) {
      otherThreadRan = true;
      changed.notify_all();
    }
    if (begin == 0) changed.wait_for(lock, std::chrono::seconds(30), [&] { return otherThreadRan; });
  }
};

TEST(WorkerPool, ALoopOnAFreshPoolIsSharedWithItsWorkers) {
  for (const unsigned threads : {2u, 4u, 16u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    LoopWitness witness;
    const std::thread::id caller = std::this_thread::get_id();
    cd::parallelFor(8, 1, [&](size_t begin, size_t end) { witness.run(begin, end, caller); });
    EXPECT_TRUE(witness.otherThreadRan) << threads << " threads";
    size_t covered = 0;
    for (const auto& r : witness.ranges) {
      EXPECT_EQ(r.second - r.first, 1u);
      covered += r.second - r.first;
    }
    EXPECT_EQ(covered, 8u) << threads << " threads";
  }
}

TEST(WorkerPool, BackToBackNestedAndConcurrentLoopsRunEveryChunkOnce) {
  // Thousands of short loops one after the other (threads that joined a closed loop
  // must find nothing left to run in it), loops inside loops, and loops started by
  // tasks on several threads at once, which share the pool's queue.
  for (const unsigned threads : {2u, 3u, 8u, 16u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    auto countedLoop = [](size_t count, std::vector<std::atomic<int>>& hits) {
      cd::parallelFor(count, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
      });
    };
    for (int round = 0; round < 2000; ++round) {
      const size_t count = 1 + static_cast<size_t>(round % 23);
      std::vector<std::atomic<int>> hits(count);
      countedLoop(count, hits);
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, round " << round;
    }
    std::vector<std::atomic<int>> inner(64 * 16);
    cd::parallelFor(16, 1, [&](size_t begin, size_t end) {
      for (size_t b = begin; b < end; ++b)
        cd::parallelFor(64, 4, [&](size_t i0, size_t i1) {
          for (size_t i = i0; i < i1; ++i) inner[b * 64 + i].fetch_add(1);
        });
    });
    for (size_t i = 0; i < inner.size(); ++i) ASSERT_EQ(inner[i].load(), 1) << threads << " threads, nested " << i;
    std::vector<std::atomic<int>> apart(4 * 200 * 16);
    std::atomic<int> finished{0};
    for (size_t t = 0; t < 4; ++t)
      pool.submit(
          [&, t] {
            cd::PoolScope inner(&pool);
            for (size_t r = 0; r < 200; ++r)
              cd::parallelFor(16, 1, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) apart[(t * 200 + r) * 16 + i].fetch_add(1);
              });
            finished.fetch_add(1);
            pool.signal();
          },
          false);
    pool.helpUntil([&] { return finished.load() == 4; });
    for (size_t i = 0; i < apart.size(); ++i) ASSERT_EQ(apart[i].load(), 1) << threads << " threads, concurrent " << i;
  }
}

TEST(WorkerPool, OneThreadRunsTheWholeLoopInOneCall) {
  cd::WorkerPool pool(1);
  cd::PoolScope scope(&pool);
  std::vector<std::pair<size_t, size_t>> ranges;
  cd::parallelFor(8, 1, [&](size_t begin, size_t end) { ranges.emplace_back(begin, end); });
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], std::make_pair(size_t(0), size_t(8)));
}

TEST(SideTask, RunsOnceWithTheCallersStateOnAWorkerOrAtTheWait) {
  // On a pool with workers the caller waits until a worker has taken the work; on one
  // thread the work waits for wait(). Either way it runs once and sees the caller's
  // plane tolerance.
  for (const unsigned threads : {1u, 2u, 16u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    const float saved = cd::planeTolerance;
    cd::planeTolerance = 0.25f;
    std::mutex mutex;
    std::condition_variable started;
    int runs = 0;
    float seen = 0.0f;
    std::thread::id runner;
    {
      cd::SideTask task([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++runs;
        seen = cd::planeTolerance;
        runner = std::this_thread::get_id();
        started.notify_all();
      });
      if (threads > 1) {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait_for(lock, std::chrono::seconds(30), [&] { return runs > 0; });
      }
      task.wait();
      EXPECT_FALSE(task.cancel()) << threads << " threads: done work cannot be cancelled";
    }
    cd::planeTolerance = saved;
    EXPECT_EQ(runs, 1) << threads << " threads";
    EXPECT_EQ(seen, 0.25f) << threads << " threads";
    EXPECT_EQ(runner == std::this_thread::get_id(), threads == 1) << threads << " threads";
  }
}

TEST(SideTask, WorkCancelledBeforeItStartsNeverRuns) {
  // One thread: no worker can start it before the cancel.
  cd::WorkerPool pool(1);
  cd::PoolScope scope(&pool);
  int runs = 0;
  {
    cd::SideTask task([&] { ++runs; });
    EXPECT_TRUE(task.cancel());
    task.wait();
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace

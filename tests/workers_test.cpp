#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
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

// Runs body(t) for t in [0, tasks) as separate tasks of the pool, with the pool as
// theirs, and helps until all are done.
void onTasksAtOnce(cd::WorkerPool& pool, size_t tasks, const std::function<void(size_t)>& body) {
  std::atomic<size_t> finished{0};
  for (size_t t = 0; t < tasks; ++t)
    pool.submit(
        [&, t] {
          cd::PoolScope inner(&pool);
          body(t);
          finished.fetch_add(1);
          pool.signal();
        },
        false);
  pool.helpUntil([&] { return finished.load() == tasks; });
}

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
    onTasksAtOnce(pool, 4, [&](size_t t) {
      for (size_t r = 0; r < 200; ++r)
        cd::parallelFor(16, 1, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) apart[(t * 200 + r) * 16 + i].fetch_add(1);
        });
    });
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

TEST(SideTask, UrgentWorkGoesBeforeQueuedTasksAndOtherWorkAfterThem) {
  for (const bool urgent : {true, false}) {
    cd::WorkerPool pool(2);
    cd::PoolScope scope(&pool);
    // The one worker is held, so that the caller alone takes the queue, front first.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    pool.submit(
        [&] {
          holding = true;
          while (!release) std::this_thread::yield();
        },
        false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holding && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(holding.load());
    std::vector<int> order;
    pool.submit([&] { order.push_back(1); }, false);
    cd::SideTask side([&] { order.push_back(2); }, urgent);
    pool.helpUntil([&] { return order.size() == 2; });
    release = true;
    side.wait();
    EXPECT_EQ(order, (urgent ? std::vector<int>{2, 1} : std::vector<int>{1, 2})) << (urgent ? "urgent" : "not urgent");
  }
}

// Work of about a microsecond times units, as a probe's ranking takes for 1, so that
// helpers get their share of a round.
void shortWork(int units = 1) {
  volatile float sink = 0.0f;
  for (int k = 0; k < 500 * units; ++k) sink = sink + 1.0f;
}

constexpr auto PATIENCE = std::chrono::seconds(30);

TEST(Crew, RoundsBackToBackRunEveryItemOnceWithTheCallersState) {
  // Thousands of rounds of 1 to 40 items: a helper still busy in one round must never
  // claim an item of the next one with the old round's work, and each round's results
  // must be visible to the caller when run returns. Helpers join as pool tasks, so on
  // a busy machine the rounds go on until one has taken part.
  for (const unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    const float saved = cd::planeTolerance;
    cd::planeTolerance = 0.125f;
    std::atomic<bool> sawOtherThread{false};
    std::atomic<int> wrongState{0};
    const std::thread::id caller = std::this_thread::get_id();
    {
      cd::Crew crew(threads - 1);
      const auto until = std::chrono::steady_clock::now() + PATIENCE;
      for (int round = 0; round < 5000 || (threads > 1 && !sawOtherThread.load() &&
                                           std::chrono::steady_clock::now() < until);
           ++round) {
        const size_t count = 1 + static_cast<size_t>((round * 7) % 40);
        std::vector<int> hits(count, 0);
        crew.run(count, [&](size_t i) {
          shortWork();
          ++hits[i];
          if (cd::planeTolerance != 0.125f) wrongState.fetch_add(1);
          if (std::this_thread::get_id() != caller) sawOtherThread.store(true);
        });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << threads << " threads, round " << round;
      }
    }
    cd::planeTolerance = saved;
    EXPECT_EQ(wrongState.load(), 0) << threads << " threads";
    EXPECT_EQ(sawOtherThread.load(), threads > 1) << threads << " threads";
  }
}

TEST(Crew, CrewsOfSeveralTasksAtOnceShareThePool) {
  // Two large pieces are hulled side by side, each with a crew of its own.
  for (const unsigned threads : {2u, 3u, 8u, 16u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    std::vector<std::atomic<int>> hits(4 * 300 * 24);
    onTasksAtOnce(pool, 4, [&](size_t t) {
      cd::Crew crew(threads - 1);
      for (size_t r = 0; r < 300; ++r) crew.run(24, [&](size_t i) { hits[(t * 300 + r) * 24 + i].fetch_add(1); });
    });
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, item " << i;
  }
}

TEST(Crew, HelpersLeaveWhenOtherWorkWaits) {
  // The pool's only worker is in the crew and the caller is busy with rounds of items
  // long enough that the helper is never idle: work queued meanwhile must not wait
  // for the crew to be dismissed.
  cd::WorkerPool pool(2);
  cd::PoolScope scope(&pool);
  cd::Crew crew(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helped{false};
  std::atomic<bool> ran{false};
  bool submitted = false;
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (!ran.load() && std::chrono::steady_clock::now() < until) {
    std::vector<int> hits(16, 0);
    crew.run(hits.size(), [&](size_t i) {
      shortWork(50);
      ++hits[i];
      if (std::this_thread::get_id() != caller) helped.store(true);
    });
    for (int h : hits) ASSERT_EQ(h, 1);
    if (helped.load() && !submitted) {
      pool.submit([&] { ran.store(true); }, false);
      submitted = true;
    }
  }
  EXPECT_TRUE(helped.load());
  EXPECT_TRUE(ran.load());
}

TEST(Crew, ALoopElsewhereTakesHelpersFromACrew) {
  // A worker holds the other worker in its crew with rounds back to back while the
  // pool's owner runs a long loop: no thread is idle, but the helper must leave the
  // crew for the loop's chunks rather than leave the whole loop to its caller.
  cd::WorkerPool pool(3);
  cd::PoolScope scope(&pool);
  std::atomic<bool> crewed{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  const cd::ThreadContext context = cd::ThreadContext::capture();
  pool.submit(
      [&] {
        cd::ContextScope scope(context);
        cd::Crew crew(2);
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
          crew.run(8, [](size_t) { shortWork(5); });
          if (crew.helpers() == 1) crewed.store(true);
        }
        finished.store(true);
      },
      false);
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (!crewed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(crewed.load());
  std::mutex mutex;
  std::vector<std::thread::id> runners;
  cd::parallelFor(64, 1, [&](size_t, size_t) {
    shortWork(1000);
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(runners.begin(), runners.end(), std::this_thread::get_id()) == runners.end())
      runners.push_back(std::this_thread::get_id());
  });
  stop.store(true);
  pool.helpUntil([&] { return finished.load(); });
  EXPECT_GT(runners.size(), 1u);
}

TEST(Crew, CrewsSideBySideHoldEvenSharesOfThePool) {
  // One crew takes the idle threads of a pool of 9; when a second crew starts beside
  // it, the first lets go of what is over its share (9 / 2 threads rounded up, its
  // caller included) and the second gets helpers, but neither holds more than its
  // share.
  cd::WorkerPool pool(9);
  cd::PoolScope scope(&pool);
  constexpr size_t SHARE = (9 + 1) / 2 - 1;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::atomic<size_t> helpers[2] = {};
  std::atomic<size_t> mostAfterSettling[2] = {};
  std::atomic<bool> settled{false};
  const cd::ThreadContext context = cd::ThreadContext::capture();
  auto crewTask = [&](int k) {
    return [&, k] {
      cd::ContextScope contextScope(context);
      cd::Crew crew(8);
      const auto until = std::chrono::steady_clock::now() + PATIENCE;
      while (!stop.load() && std::chrono::steady_clock::now() < until) {
        crew.run(8, [](size_t) { shortWork(5); });
        const size_t h = crew.helpers();
        helpers[k].store(h);
        if (settled.load() && h > mostAfterSettling[k].load()) mostAfterSettling[k].store(h);
      }
      finished.fetch_add(1);
    };
  };
  auto waitFor = [](auto&& ready) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return ready();
  };
  pool.submit(crewTask(0), false);
  ASSERT_TRUE(waitFor([&] { return helpers[0].load() > SHARE; }));
  pool.submit(crewTask(1), false);
  const bool bothHelped = waitFor([&] { return helpers[1].load() >= 2 && helpers[0].load() <= SHARE; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  settled.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.store(true);
  pool.helpUntil([&] { return finished.load() == 2; });
  EXPECT_TRUE(bothHelped);
  EXPECT_LE(mostAfterSettling[0].load(), SHARE);
  EXPECT_LE(mostAfterSettling[1].load(), SHARE);
}

TEST(Crew, ALoopBesideACrewTakesOnlyItsShare) {
  // A crew holds every worker of a pool of 9; a long loop started beside it takes
  // the threads of one share (9 / 2 rounded up, its caller included), not all of
  // them, so that the crew's rounds go on with the rest. The crew's caller is a
  // thread of its own, so that all the pool's workers can serve the crew.
  cd::WorkerPool pool(9);
  cd::PoolScope scope(&pool);
  constexpr size_t LOOP_THREADS = (9 + 1) / 2;
  std::atomic<bool> stop{false};
  std::atomic<size_t> helpers{0};
  const cd::ThreadContext context = cd::ThreadContext::capture();
  std::thread caller([&] {
    cd::ContextScope contextScope(context);
    cd::Crew crew(8);
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      crew.run(8, [](size_t) { shortWork(5); });
      helpers.store(crew.helpers());
    }
  });
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (helpers.load() < 8 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  const bool crewFull = helpers.load() == 8;
  std::mutex mutex;
  std::set<std::thread::id> loopThreads;
  cd::parallelFor(64, 1, [&](size_t, size_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      loopThreads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  stop.store(true);
  caller.join();
  ASSERT_TRUE(crewFull) << "the crew never held every worker";
  EXPECT_LE(loopThreads.size(), LOOP_THREADS);
}

TEST(Crew, HelpersWithNothingToDoTakeItemsOfAnotherCrew) {
  // A crew of one helper runs long items while another crew's helpers wait for
  // rounds that hardly come: those take items of the first crew's rounds, so more of
  // its items run at once than its caller and its one helper could run, and each
  // runs with the first crew's thread state.
  cd::WorkerPool pool(5);
  cd::PoolScope scope(&pool);
  const float saved = cd::planeTolerance;
  std::atomic<bool> stop{false};
  std::atomic<size_t> idleHelpers{0};
  cd::planeTolerance = 0.5f;
  const cd::ThreadContext idleContext = cd::ThreadContext::capture();
  std::thread idleCaller([&] {
    cd::ContextScope contextScope(idleContext);
    cd::Crew crew(4);
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      crew.run(2, [](size_t) {});
      idleHelpers.store(crew.helpers());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Stops the other crew's caller on every way out, a failed assertion's included.
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, idleCaller};
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (idleHelpers.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  cd::planeTolerance = 0.25f;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> wrongState{0};
  {
    cd::Crew crew(1);
    while (mostAtOnce.load() <= 2 && std::chrono::steady_clock::now() < until) {
      std::vector<int> hits(16, 0);
      crew.run(hits.size(), [&](size_t i) {
        const int now = running.fetch_add(1) + 1;
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        if (cd::planeTolerance != 0.25f) wrongState.fetch_add(1);
        shortWork(200);
        ++hits[i];
        running.fetch_sub(1);
      });
      for (int h : hits) ASSERT_EQ(h, 1);
    }
  }
  stop.store(true);
  idleCaller.join();
  cd::planeTolerance = saved;
  EXPECT_GT(mostAtOnce.load(), 2);
  EXPECT_EQ(wrongState.load(), 0);
}

TEST(Crew, WithoutAPoolTheCallerRunsEveryItem) {
  cd::Crew crew(4);
  EXPECT_EQ(crew.helpers(), 0u);
  std::vector<int> order;
  crew.run(5, [&](size_t i) { order.push_back(static_cast<int>(i)); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace

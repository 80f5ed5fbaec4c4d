/*
 * Turns a batch request into a plan, runs the planned meshes on worker threads and reports the
 * result. runBatch checks the whole request and plan before it starts a thread, so a usage error
 * leaves no outputs behind. Each worker then loops: take a mesh and a thread count from the
 * scheduler, run the mesh, store its outcome at its plan index, give the threads back and update
 * the progress line. The calling thread waits, redrawing once a second, and builds the summary
 * only after the workers are joined.
 */
#include "batch.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "staged_file.h"
#include "temporary_files.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
constexpr uint32_t MAX_JOBS = 256;

using Clock = std::chrono::steady_clock;

// Hands status back so that a caller can print and return in one statement; some callers only want
// the message and ignore the result.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolvex: %s\n", message.c_str());
  return status;
}

// Rounds to whole seconds before it picks the units, so 59.7 becomes "1 min 00 s" and not "60 s".
// 3725 gives "1 h 02 min": the seconds are dropped from an hour up.
std::string duration(double seconds) {
  const long s = std::lround(seconds);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, (s / 60) % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld s", s);
  }
  return text;
}

// Resolves links and dots in the part of the path that exists, so that a file not yet written can
// be compared too. If that fails, the path is only tidied as text.
fs::path comparable(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal() : p;
}

// Meshes done and the time left, redrawn in place on a terminal; failures as lines
// whatever the mode, since they are errors, and warnings unless quiet.
class BatchProgress {
 public:
  BatchProgress(bool live, bool quiet, size_t total)
      : live_(live), quiet_(quiet), total_(total), started_(Clock::now()) {}

  void meshDone(const MeshOutcome& outcome) {
    // One lock covers the counters and the writing to stderr, so a message from one worker can't
    // land in the middle of another's status line.
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (outcome.status == MeshOutcome::Status::SKIPPED) {
      ++skipped_;
    } else {
      ++worked_;
    }
    if (outcome.status == MeshOutcome::Status::FAILED) {
      ++failed_;
      // The status line has no newline at its end: without erasing it first, the message would be
      // printed over it. The draw() below puts it back under the message.
      erase();
      std::fprintf(stderr, "tolvex: %s\n", outcome.error.c_str());
    }
    if (!outcome.warning.empty() && !quiet_) {
      erase();
      std::fprintf(stderr, "tolvex: warning: %s\n", outcome.warning.c_str());
    }
    draw();
  }

  void tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    draw();
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    erase();
  }

 private:
  void erase() {
    // Returns to the start of the line and clears it to the right. This happens only when a status
    // line is showing, so output that isn't live gets no control codes.
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
  }

  void draw() {
    if (!live_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    std::string left = "estimating the time left";
    // Skipped meshes take no time and say nothing of the others.
    const size_t toWork = total_ - skipped_;
    // The mean time per worked mesh, times those still to work. With 10 meshes, 2 skipped and 4
    // worked in 20 s, toWork is 8 and the estimate is 20 / 4 * 4 = 20 s. Elapsed time is wall
    // time, so meshes running side by side are already allowed for.
    if (worked_ > 0) left = "about " + duration(elapsed / double(worked_) * double(toWork - worked_)) + " left";
    if (done_ == total_) left = "done";
    std::fprintf(stderr, "\rtolvex: %zu/%zu meshes, %zu failed, %s\x1b[K", done_, total_, failed_, left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  std::mutex mutex_;
  const bool live_;
  const bool quiet_;
  const size_t total_;
  const Clock::time_point started_;
  size_t done_ = 0;
  size_t worked_ = 0;
  size_t skipped_ = 0;
  size_t failed_ = 0;
  bool drawn_ = false;
};

// Hands the meshes out in plan order to a fixed number of workers. Each mesh gets an
// even share of the threads that are free when it starts, so that many small meshes
// run one thread each and the last few of a run share the cores.
class Scheduler {
 public:
  Scheduler(size_t meshes, uint32_t jobs, uint32_t threads) : meshes_(meshes), jobs_(jobs), threads_(threads) {}

  // The next mesh and its thread count; false when none is left.
  bool take(size_t& outIndex, uint32_t& outThreads) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == meshes_) return false;
    outIndex = next_++;
    // Counts the mesh being taken as well, since it needs a share too. In the same way idle
    // includes the calling worker, because running_ goes up only below.
    const size_t unstarted = meshes_ - outIndex;
    const size_t idle = jobs_ - running_;
    const uint32_t free = threads_ > busy_ ? threads_ - busy_ : 0;
    // With 8 threads, 4 jobs and 10 meshes, the first call gets 8 / min(10, 4) = 2 threads. If the
    // last mesh starts while one other holds 2, it gets (8 - 2) / 1 = 6. The share never drops
    // below one, even when the threads are all busy.
    outThreads = std::max<uint32_t>(1, free / uint32_t(std::max<size_t>(1, std::min(unstarted, idle))));
    busy_ += outThreads;
    ++running_;
    return true;
  }

  // Must be given the count that take() returned for this mesh, once per take(); otherwise the
  // unsigned counters drift and later shares are wrong.
  void release(uint32_t threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ -= threads;
    --running_;
  }

 private:
  std::mutex mutex_;
  const size_t meshes_;
  const uint32_t jobs_;
  const uint32_t threads_;
  size_t next_ = 0;
  uint32_t running_ = 0;
  uint32_t busy_ = 0;
};

bool parseJobs(const std::string& text, uint32_t& out) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  // The number has to use up the whole text: "4x" stops early and is refused, as are "", "-1" and
  // values too large for the type. out is untouched on failure.
  if (text.empty() || r.ec != std::errc() || r.ptr != end || value < 0 || value > MAX_JOBS) return false;
  out = uint32_t(value);
  return true;
}

}  // namespace

void addBatchOptions(CLI::App& app, BatchOptions& options) {
  app.add_flag("-r,--recursive", options.recursive, "Batch: search the folders' sub-folders too");
  app.add_flag("--skip-existing", options.skipExisting, "Batch: leave meshes whose output exists");
  app.add_option("--jobs", options.jobs, "Batch: meshes at a time (0: one per thread)")
      ->type_name("N")
      ->default_str(options.jobs);
}

bool wantsBatch(const std::vector<std::string>& inputs, const BatchOptions& options) {
  // jobs is compared as text with its default, so typing --jobs 0 does not select batch mode by
  // itself.
  if (inputs.size() > 1 || options.recursive || options.skipExisting || options.jobs != "0" ||
      !options.format.empty()) {
    return true;
  }
  return std::any_of(inputs.begin(), inputs.end(), isFolder);
}

int runBatch(const BatchRequest& request, const BatchHooks& hooks) {
  const auto started = Clock::now();
  uint32_t jobs = 0;
  if (!parseJobs(request.options.jobs, jobs)) {
    return fail(EXIT_USAGE, "--jobs takes a whole number from 0 to " + std::to_string(MAX_JOBS) + ", not '" +
                                request.options.jobs + "'");
  }
  PlanOptions planOptions;
  const std::string format = request.options.format.empty() ? "obj" : request.options.format;
  // The format is looked up through a made-up file name such as "x.stl", so --format accepts the
  // same extensions as an output path does.
  if (!outputFormatFor("x." + format, planOptions.format)) {
    return fail(EXIT_USAGE, "--format takes obj, stl, ply, off or glb, not '" + format + "'");
  }
  if (!request.output.empty()) {
    std::error_code ec;
    OutputFormat named;
    const bool exists = fs::exists(request.output, ec);
    // Two cases are refused: something that exists and is not a folder, and a missing path that
    // ends like a hull file. An existing folder called "parts.obj" is accepted.
    if ((exists && !fs::is_directory(request.output, ec)) || (!exists && outputFormatFor(request.output, named))) {
      return fail(EXIT_USAGE, "in batch mode -o names a folder, not the file " + request.output +
                                  " (--format picks the format)");
    }
  }
  planOptions.outputFolder = request.output;
  planOptions.splitFolder = request.split;
  planOptions.recursive = request.options.recursive;

  BatchPlan plan;
  std::string error;
  if (!planBatch(request.inputs, planOptions, plan, error)) return fail(EXIT_USAGE, error);
  const bool jsonToFile = !request.json.empty() && request.json != "-";
  if (jsonToFile) {
    // Compared as resolved paths, so "out.json" and "./out.json" count as the same file. It is
    // done before the run because the summary is written last and would replace a finished output.
    const fs::path json = comparable(request.json);
    for (const BatchItem& item : plan.items) {
      if (json == comparable(item.input)) return fail(EXIT_USAGE, "the summary " + request.json + " would overwrite an input");
      if (json == comparable(item.output)) return fail(EXIT_USAGE, "the summary and an output are both " + request.json);
    }
  }
  // Folders that could not be searched don't stop the run; they are reported here and make the
  // final status 1.
  for (const SearchFailure& f : plan.failures) fail(EXIT_FAILED, f.error);
  if (plan.items.empty()) {
    if (plan.failures.empty()) {
      // Named files always make items: every input is a folder here.
      std::string folders;
      for (const std::string& input : request.inputs) folders += (folders.empty() ? "" : ", ") + input;
      std::string extensions;
      for (const std::string& e : meshExtensions()) extensions += (extensions.empty() ? "." : ", .") + e;
      fail(EXIT_FAILED, "no mesh files in " + folders + " (searched for " + extensions +
                            (request.options.recursive ? "" : "; --recursive also searches sub-folders") + ")");
    }
    return EXIT_FAILED;
  }

  // A run that was killed may have left temporaries beside its outputs.
  std::vector<std::string> outputs;
  for (const BatchItem& item : plan.items) outputs.push_back(item.output);
  // Must come before the workers start: the temporaries they write have the same name pattern and
  // would be removed as well.
  removeStaleTemporaries(outputs);

  uint32_t threads = request.parameters.threads;
  // hardware_concurrency() may return 0 when the count is unknown.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (jobs == 0) jobs = threads;
  // There is at least one item at this point, so jobs stays at 1 or more and the wait below can
  // end.
  jobs = uint32_t(std::min<size_t>(jobs, plan.items.size()));

  BatchSettings settings;
  settings.format = planOptions.format;
  settings.parameters = request.parameters;
  settings.skipExisting = request.options.skipExisting;
  settings.reading = request.reading;

  // Sized in advance so that each worker writes only the element of its own mesh. That needs no
  // lock and keeps the outcomes in plan order, whatever order the meshes finish in.
  std::vector<MeshOutcome> outcomes(plan.items.size());
  BatchProgress progress(!request.quiet && isatty(STDERR_FILENO), request.quiet, plan.items.size());
  Scheduler scheduler(plan.items.size(), jobs, threads);
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  size_t finished = 0;
  // What a signal reports: meshes whose files are in place (counted by their commit),
  // and those that failed or were skipped.
  std::atomic<size_t> done{0};
  settings.committed = &done;
  reportBatchOnSignals(&done, plan.items.size(), !request.quiet && isatty(STDERR_FILENO));
  std::vector<std::thread> workers;
  for (uint32_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      size_t index;
      uint32_t share;
      while (scheduler.take(index, share)) {
        BatchSettings mine = settings;
        mine.parameters.threads = share;
        outcomes[index] = runBatchItem(plan.items[index], mine, hooks.meshDone);
        // Successful meshes are counted through settings.committed, so only the others are added
        // here; counting them all would count successes twice.
        if (outcomes[index].status != MeshOutcome::Status::SUCCEEDED) ++done;
        // The threads go back before this worker asks for its next mesh, so that take() sees them
        // as free.
        scheduler.release(share);
        progress.meshDone(outcomes[index]);
        std::lock_guard<std::mutex> lock(doneMutex);
        ++finished;
        doneSignal.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    // Wakes when the last mesh is finished or after a second, whichever is first. doneMutex is let
    // go during the redraw, so that workers are not held up by a slow terminal.
    while (!doneSignal.wait_for(lock, std::chrono::seconds(1), [&] { return finished == plan.items.size(); })) {
      lock.unlock();
      progress.tick();
      lock.lock();
    }
  }
  // The last count can arrive before its worker has left the loop, and the workers use locals of
  // this function by reference.
  for (std::thread& t : workers) t.join();
  // Takes back the pointer to done, a local that ends with this function.
  reportBatchOnSignals(nullptr, 0, false);
  progress.clear();
  if (hooks.runDone) hooks.runDone(plan.items, outcomes);

  BatchSummary summary;
  summary.outputFolder = request.output;
  summary.splitFolder = request.split;
  summary.format = planOptions.format;
  summary.parameters = request.parameters;
  summary.failures = plan.failures;
  for (const MeshOutcome& outcome : outcomes) addOutcome(summary, outcome);
  summary.seconds = std::chrono::duration<double>(Clock::now() - started).count();

  int status = summary.failed == 0 && plan.failures.empty() ? 0 : EXIT_FAILED;
  if (!request.json.empty()) {
    const std::string json = batchSummaryJson(summary);
    if (jsonToFile) {
      StagedFile file(request.json);
      // A summary that can't be written makes the status 1 even when every mesh succeeded.
      if (!file.write(json, error) || !file.commit(error)) status = fail(EXIT_FAILED, error);
    } else {
      std::fputs(json.c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (!request.quiet) {
    std::string where = request.output.empty() ? "beside the inputs" : "-> " + request.output;
    std::fprintf(stderr, "tolvex: %u of %zu meshes decomposed, %u failed, %u skipped, %.2f s %s\n",
                 summary.succeeded, plan.items.size(), summary.failed, summary.skipped, summary.seconds,
                 where.c_str());
  }
  return status;
}

}  // namespace tolvex

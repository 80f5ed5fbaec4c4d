#pragma once
// The command's batch mode: many meshes, several at a time, one summary for the run.

#include <functional>
#include <string>
#include <vector>

#include "batch_job.h"
#include "decompose.h"

namespace CLI {
class App;
}

namespace tolvex {

// The options that only batch mode has, as typed.
struct BatchOptions {
  bool recursive = false;
  bool skipExisting = false;
  std::string jobs = "0";
  std::string format;  // the hull files' format by extension name; empty: obj
};

// Adds --recursive, --skip-existing and --jobs to app. --format, which robot
// descriptions share, is the caller's to add and to copy into BatchOptions::format.
void addBatchOptions(CLI::App& app, BatchOptions& options);

// Batch mode: several inputs, a folder among them, or an option that only batch mode has.
bool wantsBatch(const std::vector<std::string>& inputs, const BatchOptions& options);

struct BatchRequest {
  std::vector<std::string> inputs;
  std::string output;  // -o: the output folder; empty: beside each input
  std::string split;
  std::string json;
  bool quiet = false;
  Parameters parameters;  // parameters.threads: threads of the whole run (0: one per core)
  BatchOptions options;
  ReadOptions reading;
};

// What can be hung onto a run: per mesh as it is done (see MeshHook), and once with
// every outcome in plan order when all are done, before the summary is written.
struct BatchHooks {
  MeshHook meshDone;
  std::function<void(const std::vector<BatchItem>& items, const std::vector<MeshOutcome>& outcomes)> runDone;
};

// Runs the batch; returns the exit status: 0 when every mesh succeeded or was
// skipped, 1 when one failed or a folder could not be searched, 2 on a usage error.
int runBatch(const BatchRequest& request, const BatchHooks& hooks = BatchHooks());

}  // namespace tolvex

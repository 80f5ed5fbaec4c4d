#pragma once
// One mesh of a batch run, start to end, and the run's JSON summary. The command's
// batch mode and the Python package's batch both run meshes through here, so that
// they write the same files and the same summary.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "decompose.h"
#include "hull_output.h"
#include "mesh_input.h"

namespace tolvex {

struct BatchSettings {
  OutputFormat format = OutputFormat::OBJ;
  Parameters parameters;  // parameters.threads: threads of one mesh
  bool skipExisting = false;
  ReadOptions reading;
  std::atomic<size_t>* committed = nullptr;  // counted up as a mesh's files are in place
};

struct MeshOutcome {
  enum class Status { SUCCEEDED, FAILED, SKIPPED };
  Status status = Status::FAILED;
  std::string input;
  std::string output;
  std::string error;    // one line, when failed
  std::string warning;  // one line, when it succeeded with a loss worth saying (floats in STL)
  // Known once the input was read:
  bool read = false;
  uint64_t inputBytes = 0;
  uint32_t inputVertices = 0;
  uint32_t inputTriangles = 0;
  // Known when succeeded:
  uint32_t hulls = 0;        // delivered
  uint32_t undelivered = 0;  // counted by the library but not rebuilt
  uint64_t hullVertices = 0;
  uint64_t hullTriangles = 0;
  double volume = 0.0;
  double seconds = 0.0;
};

// Called once a mesh is done, after its files are in place: hulls holds its hulls,
// and is null when it failed or was skipped. Runs on the thread that did the mesh,
// at the same time as other meshes' calls.
using MeshHook = std::function<void(const BatchItem& item, const MeshOutcome& outcome,
                                    const std::vector<Hull>* hulls)>;

// Reads, decomposes and writes one mesh. Never throws: every failure is in the
// outcome. The split files are renamed into place before the hull file, so that an
// existing hull file means the mesh is complete (what skipExisting relies on).
MeshOutcome runBatchItem(const BatchItem& item, const BatchSettings& settings, const MeshHook& hook = nullptr);

// A failed outcome for an item that never ran to its end (its worker died, say).
MeshOutcome failedOutcome(const BatchItem& item, const std::string& error);

// One entry of the summary's "meshes" list, as JSON text.
std::string meshRecordJson(const MeshOutcome& outcome);

struct BatchSummary {
  std::string outputFolder;  // empty: beside the inputs
  std::string splitFolder;
  OutputFormat format = OutputFormat::OBJ;
  Parameters parameters;
  std::vector<std::string> records;       // meshRecordJson, in plan order
  std::vector<SearchFailure> failures;    // folders that could not be searched
  uint32_t succeeded = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
  double seconds = 0.0;
};

// Adds outcome to the summary's records and counts.
void addOutcome(BatchSummary& summary, const MeshOutcome& outcome);

std::string batchSummaryJson(const BatchSummary& summary);

}  // namespace tolvex

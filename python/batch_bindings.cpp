// The batch functions of _tolvex: the command's batch plan, one mesh of a batch and the
// run's summary, for tolvex.batch. Paths are bytes as the file system has them; the
// JSON texts come back as bytes too, since a path in them need not be UTF-8.

#include "batch_bindings.h"

#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <vector>

#include "batch_job.h"
#include "batch_plan.h"

namespace py = pybind11;

namespace {

// Turns Python arguments into the settings structs of the batch code, calls it, and packs the
// results into tuples and bytes. The pieces chain: each (input, output, split base) triple from
// plan is the input of one runItem call, and the (status, record) pairs that come back are what
// summary counts and joins. No state is kept here between calls, so the caller carries the results
// from one step to the next. Format names go through formatOf in plan, runItem and summary, and
// each raises ValueError for a name it does not know.
tolvex::OutputFormat formatOf(const std::string& name) {
  tolvex::OutputFormat format;
  // outputFormatFor judges a path by its extension, so the bare name is dressed as a file name:
  // "stl" is looked up as "x.stl".
  if (!tolvex::outputFormatFor("x." + name, format)) {
    throw py::value_error("format takes obj, stl, ply, off or glb, not '" + name + "'");
  }
  return format;
}

using Item = std::tuple<py::bytes, py::bytes, py::bytes>;  // input, output, split base

tolvex::BatchItem itemOf(const std::string& input, const std::string& output, const std::string& splitBase) {
  return {input, output, splitBase};
}

// (items, unsearchable folders as (folder, error)); ValueError when two inputs would
// write one output.
py::tuple plan(const std::vector<std::string>& inputs, const std::string& outputFolder,
               const std::string& splitFolder, bool recursive, const std::string& format) {
  tolvex::PlanOptions options;
  options.outputFolder = outputFolder;
  options.splitFolder = splitFolder;
  options.recursive = recursive;
  options.format = formatOf(format);
  tolvex::BatchPlan batch;
  std::string error;
  bool planned;
  {
    // The call below is given only C++ objects, so it can run without the GIL. The GIL is back at
    // the end of this block, before an error is raised or a list is built.
    py::gil_scoped_release release;
    planned = tolvex::planBatch(inputs, options, batch, error);
  }
  if (!planned) throw py::value_error(error);
  py::list items;
  for (const tolvex::BatchItem& item : batch.items) {
    // Wrapped in py::bytes because pybind11 would decode a plain std::string as UTF-8 and raise on
    // a path that is not.
    items.append(py::make_tuple(py::bytes(item.input), py::bytes(item.output), py::bytes(item.splitBase)));
  }
  py::list failures;
  for (const tolvex::SearchFailure& f : batch.failures) {
    failures.append(py::make_tuple(py::bytes(f.folder), py::bytes(f.error)));
  }
  return py::make_tuple(items, failures);
}

// summary compares against these exact words, so a change here must be made there too; otherwise
// succeeded or skipped meshes would be counted as failed.
const char* statusName(tolvex::MeshOutcome::Status status) {
  switch (status) {
    case tolvex::MeshOutcome::Status::SUCCEEDED:
      return "succeeded";
    case tolvex::MeshOutcome::Status::SKIPPED:
      return "skipped";
    default:
      return "failed";
  }
}

// method is "classic" or "precise", as tolvex.batch checked it.
tolvex::Parameters parametersOf(uint32_t depth, float concavity, float merge, uint32_t maxVertices, float skinWidth,
                                double scale, bool cover, uint32_t maxHulls, const std::string& method,
                                float maxError, uint32_t threads) {
  // Shared by runItem and summary, so both map the arguments alike. Neighbours such as concavity
  // and merge have the same type, and swapping them in a call would still compile.
  tolvex::Parameters p;
  p.method = method == "precise" ? tolvex::Method::PRECISE : tolvex::Method::CLASSIC;
  p.maxError = maxError;
  p.cover = cover;
  p.maxHulls = maxHulls;
  p.maxDepth = depth;
  p.concavityPercent = concavity;
  p.mergePercent = merge;
  p.maxHullVertices = maxVertices;
  p.skinWidth = skinWidth;
  p.scale = scale;
  p.threads = threads;
  return p;
}

// (status, record JSON); the mesh's files are in place when it returns "succeeded".
py::tuple runItem(const std::string& input, const std::string& output, const std::string& splitBase,
                  const std::string& format, bool skipExisting, bool allowExternalBuffers, uint32_t depth,
                  float concavity, float merge, uint32_t maxVertices, float skinWidth, double scale, bool cover,
                  uint32_t maxHulls, const std::string& method, float maxError, uint32_t threads) {
  tolvex::BatchSettings settings;
  // An unknown format raises here, before the mesh is run.
  settings.format = formatOf(format);
  settings.skipExisting = skipExisting;
  settings.reading.allowExternalBuffers = allowExternalBuffers;
  settings.parameters = parametersOf(depth, concavity, merge, maxVertices, skinWidth, scale, cover, maxHulls, method,
                                     maxError, threads);
  tolvex::MeshOutcome outcome;
  {
    py::gil_scoped_release release;
    outcome = tolvex::runBatchItem(itemOf(input, output, splitBase), settings);
  }
  // A mesh whose outcome is a failure is not raised as an exception: it returns "failed" with its
  // record, so the caller can go on to the next item.
  return py::make_tuple(statusName(outcome.status), py::bytes(tolvex::meshRecordJson(outcome)));
}

// Builds the record of an item without running it. Only the JSON comes back, so the caller
// supplies the status that summary expects beside it.
py::bytes failedRecord(const std::string& input, const std::string& output, const std::string& error) {
  return py::bytes(tolvex::meshRecordJson(tolvex::failedOutcome(itemOf(input, output, ""), error)));
}

// records: (status, record JSON) in plan order; failures: (folder, error).
py::bytes summary(const std::vector<std::pair<std::string, std::string>>& records,
                  const std::vector<std::pair<std::string, std::string>>& failures, const std::string& outputFolder,
                  const std::string& splitFolder, const std::string& format, uint32_t depth, float concavity,
                  float merge, uint32_t maxVertices, float skinWidth, double scale, bool cover, uint32_t maxHulls,
                  const std::string& method, float maxError, double seconds) {
  tolvex::BatchSummary s;
  s.outputFolder = outputFolder;
  s.splitFolder = splitFolder;
  s.format = formatOf(format);
  // summary takes no thread count and decomposes nothing, so 0 just fills that argument.
  s.parameters = parametersOf(depth, concavity, merge, maxVertices, skinWidth, scale, cover, maxHulls, method, maxError, 0);
  for (const auto& record : records) {
    s.records.push_back(record.second);
    // Each record raises exactly one counter: succeeded, failed, skipped, succeeded adds 2, 1 and
    // 1. Any other status text counts as failed.
    if (record.first == "succeeded") {
      ++s.succeeded;
    } else if (record.first == "skipped") {
      ++s.skipped;
    } else {
      ++s.failed;
    }
  }
  // Folder failures go in their own list and leave the failed count alone, which covers records
  // only.
  for (const auto& f : failures) s.failures.push_back({f.first, f.second});
  s.seconds = seconds;
  return py::bytes(tolvex::batchSummaryJson(s));
}

size_t removeStale(const std::vector<std::string>& outputs) {
  // Held until the function returns; pybind11 turns the count into a Python int after that, with
  // the GIL taken back.
  py::gil_scoped_release release;
  return tolvex::removeStaleTemporaries(outputs);
}

}  // namespace

void bindBatch(py::module_& m) {
  m.def("batch_plan", &plan, py::arg("inputs"), py::arg("output_folder"), py::arg("split_folder"),
        py::arg("recursive"), py::arg("format"));
  // pybind11 pairs these names with the C++ parameters by position, so both lists must keep the
  // same order.
  m.def("batch_run_item", &runItem, py::arg("input"), py::arg("output"), py::arg("split_base"), py::arg("format"),
        py::arg("skip_existing"), py::arg("allow_external_buffers"), py::arg("depth"), py::arg("concavity"),
        py::arg("merge"), py::arg("max_vertices"), py::arg("skin_width"), py::arg("scale"), py::arg("cover"),
        py::arg("max_hulls"), py::arg("method"), py::arg("max_error"), py::arg("threads"));
  m.def("batch_failed_record", &failedRecord, py::arg("input"), py::arg("output"), py::arg("error"));
  m.def("batch_summary", &summary, py::arg("records"), py::arg("failures"), py::arg("output_folder"),
        py::arg("split_folder"), py::arg("format"), py::arg("depth"), py::arg("concavity"), py::arg("merge"),
        py::arg("max_vertices"), py::arg("skin_width"), py::arg("scale"), py::arg("cover"), py::arg("max_hulls"),
        py::arg("method"), py::arg("max_error"), py::arg("seconds"));
  m.def("batch_remove_stale_temporaries", &removeStale, py::arg("outputs"));
}

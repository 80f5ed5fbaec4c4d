/*
 * Carries one mesh from reading to committed files and turns outcomes into the JSON of the run.
 * runBatchItem handles skipping, timing, exceptions and the hook, and leaves the work to
 * decomposeItem, which fills the outcome step by step and returns at the first failure. The files
 * are staged first and committed together, so the earlier checks can fail without touching
 * existing outputs. addOutcome turns each outcome into a text record and counts it, and
 * batchSummaryJson joins the records into one document.
 */
#include "batch_job.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "mesh_input.h"
#include "json_text.h"
#include "precision.h"
#include "run_checks.h"
#include "staged_file.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

using json::exactNumber;
using json::number;
std::string jsonString(const std::string& text) { return json::quoted(text); }

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// An empty path means that the option was not given, which the JSON shows as null and not as "".
std::string optionalPath(const std::string& path) { return path.empty() ? "null" : jsonString(path); }

// Whether writing path would replace the file at input.
bool isInput(const std::string& path, const std::string& input) {
  // Compares the files themselves and not their names, so a link or another spelling of the input
  // is caught. A path that doesn't exist yet can't be the input.
  std::error_code ec;
  return fs::exists(path, ec) && fs::equivalent(path, input, ec);
}

bool makeParentFolder(const std::string& path, std::string& outError) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent: it goes into the current folder, and there is nothing to
  // create.
  if (parent.empty()) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    outError = "cannot create " + parent.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Everything but the skip test and the hook; returns false with outcome.error set.
bool decomposeItem(const BatchItem& item, const BatchSettings& settings, MeshOutcome& outcome,
                   std::vector<Hull>& outHulls) {
  Mesh mesh;
  ReadOptions reading = settings.reading;
  reading.threads = settings.parameters.threads;  // the mesh's share of the threads
  if (!readMesh(item.input, reading, mesh, outcome.error)) return false;
  // Tested before outcome.read is set, so a mesh refused for its size has no byte, vertex or
  // triangle counts in its record.
  const std::string sizeError = meshSizeError(mesh.vertexCount(), mesh.triangleCount());
  if (!sizeError.empty()) {
    outcome.error = item.input + ": " + sizeError;
    return false;
  }
  outcome.read = true;
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(item.input, ec);
  // A size that can't be read is reported as 0 and does not fail the mesh, which has been read
  // already.
  outcome.inputBytes = ec ? 0 : uint64_t(bytes);
  outcome.inputVertices = mesh.vertexCount();
  outcome.inputTriangles = mesh.triangleCount();

  // The checks of a single run, per mesh: what they refuse is a failed mesh.
  const std::string refused = runRefusal(item.input, mesh, settings.parameters);
  if (!refused.empty()) {
    outcome.error = refused;
    return false;
  }

  Decomposition result = decompose(mesh, settings.parameters, nullptr);
  if (result.hulls.empty()) {
    outcome.error = item.input + ": no convex hull could be built from this mesh";
    return false;
  }
  // The hulls are checked against the mesh before a file is staged, so a bad result never reaches
  // the disk.
  const std::string unsound = hullsError(mesh, settings.parameters, result.hulls);
  if (!unsound.empty()) {
    outcome.error = item.input + ": " + unsound;
    return false;
  }

  // Holds the staged split files and, at the end, the hull file. Until commitAll runs, the final
  // names are untouched, so the returns in between need no clean-up of outputs.
  std::vector<StagedFile> splits;
  const char* extension = formatName(settings.format);
  if (!item.splitBase.empty()) {
    if (!makeParentFolder(item.splitBase, outcome.error)) return false;
    for (const Hull& h : result.hulls) {
      // With the base "out/a", a hull named "h0" and OBJ output, the path is "out/a.h0.obj".
      const std::string path = item.splitBase + "." + h.name + "." + extension;
      // The plan can't rule this out, because the hull names are known only after the
      // decomposition.
      if (isInput(path, item.input)) {
        outcome.error = "the output " + path + " would overwrite the input";
        return false;
      }
      splits.emplace_back(path);
      if (!splits.back().write(encodeHulls(settings.format, {&h}), outcome.error)) return false;
    }
  }
  std::vector<const Hull*> all;
  for (const Hull& h : result.hulls) all.push_back(&h);
  if (!makeParentFolder(item.output, outcome.error)) return false;
  // Added last on purpose: the hull file must not appear before its split files, or a later run
  // with skipExisting could pass over an incomplete mesh.
  splits.emplace_back(item.output);
  if (!splits.back().write(encodeHulls(settings.format, all), outcome.error)) return false;
  if (!commitAll(splits, outcome.error, settings.committed)) return false;  // the split files and the output, all or none

  // Measured only for formats limited to 32-bit floats; for the others the shift is 0 and there is
  // no warning. The files are already in place, so a large shift is a warning and not a failure.
  const double shift = holdsFloatsOnly(settings.format) ? floatRoundingShift(all) : 0.0;
  if (shift > FLOAT_SHIFT_LIMIT) {
    char text[200];
    std::snprintf(text, sizeof text,
                  ".%s holds 32-bit floats, which move hull corners by up to %.2g of the diagonal; "
                  "write .ply or .obj to keep the input's precision",
                  extension, shift);
    outcome.warning = item.input + ": " + text;
  }

  outcome.hulls = uint32_t(result.hulls.size());
  // The comparison keeps the unsigned subtraction from wrapping. A count of 12 with 10 hulls
  // delivered gives 2; a count no larger than the delivered hulls gives 0.
  outcome.undelivered = result.hullCount > outcome.hulls ? result.hullCount - outcome.hulls : 0;
  for (const Hull& h : result.hulls) {
    outcome.hullVertices += h.mesh.vertexCount();
    outcome.hullTriangles += h.mesh.triangleCount();
    outcome.volume += h.volume;
  }
  // Moved only after the totals are added up, since result.hulls is no longer usable afterwards.
  outHulls = std::move(result.hulls);
  return true;
}

}  // namespace

MeshOutcome runBatchItem(const BatchItem& item, const BatchSettings& settings, const MeshHook& hook) {
  const auto started = std::chrono::steady_clock::now();
  MeshOutcome outcome;
  outcome.input = item.input;
  outcome.output = item.output;
  std::vector<Hull> hulls;
  std::error_code ec;
  // Only the hull file is looked for, not the split files. If the test itself fails, exists()
  // returns false and the mesh is run.
  if (settings.skipExisting && fs::exists(item.output, ec)) {
    outcome.status = MeshOutcome::Status::SKIPPED;
  } else {
    bool done = false;
    try {
      done = decomposeItem(item, settings, outcome, hulls);
    } catch (const std::bad_alloc&) {
      outcome.error = item.input + ": out of memory";
    } catch (const std::exception& e) {
      outcome.error = item.input + ": " + e.what();
    }
    outcome.status = done ? MeshOutcome::Status::SUCCEEDED : MeshOutcome::Status::FAILED;
  }
  // Taken before the hook is called, so time spent in the hook is not counted as the mesh's.
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (hook) hook(item, outcome, outcome.status == MeshOutcome::Status::SUCCEEDED ? &hulls : nullptr);
  return outcome;
}

// The status is not set here because MeshOutcome starts as FAILED. read stays false, so the record
// shows no input counts.
MeshOutcome failedOutcome(const BatchItem& item, const std::string& error) {
  MeshOutcome outcome;
  outcome.input = item.input;
  outcome.output = item.output;
  outcome.error = error;
  return outcome;
}

std::string meshRecordJson(const MeshOutcome& o) {
  std::string out = "{\"input\": {\"path\": " + jsonString(o.input) +
                    ", \"format\": " + jsonString(lowerExtension(o.input));
  // Left out when the input was never read, so that unknown counts are not mistaken for zeros.
  if (o.read) {
    out += ", \"bytes\": " + std::to_string(o.inputBytes) + ", \"vertices\": " + std::to_string(o.inputVertices) +
           ", \"triangles\": " + std::to_string(o.inputTriangles);
  }
  out += "}, \"output\": " + jsonString(o.output);
  // Each status adds its own fields: totals only on success, an error only on failure. A reader of
  // the JSON has to look at "status" first.
  switch (o.status) {
    case MeshOutcome::Status::SUCCEEDED:
      out += ", \"status\": \"succeeded\", \"totals\": {\"hulls\": " + std::to_string(o.hulls) +
             ", \"vertices\": " + std::to_string(o.hullVertices) +
             ", \"triangles\": " + std::to_string(o.hullTriangles) + ", \"volume\": " + number(o.volume) +
             ", \"undelivered\": " + std::to_string(o.undelivered) + "}";
      if (!o.warning.empty()) out += ", \"warning\": " + jsonString(o.warning);
      break;
    case MeshOutcome::Status::FAILED:
      out += ", \"status\": \"failed\", \"error\": " + jsonString(o.error);
      break;
    case MeshOutcome::Status::SKIPPED:
      out += ", \"status\": \"skipped\"";
      break;
  }
  return out + ", \"seconds\": " + seconds(o.seconds) + "}";
}

void addOutcome(BatchSummary& summary, const MeshOutcome& outcome) {
  // The record is made into text at once, so the summary doesn't keep the outcome. Records stay in
  // the order of the calls, which therefore have to follow the plan.
  summary.records.push_back(meshRecordJson(outcome));
  switch (outcome.status) {
    case MeshOutcome::Status::SUCCEEDED:
      ++summary.succeeded;
      break;
    case MeshOutcome::Status::FAILED:
      ++summary.failed;
      break;
    case MeshOutcome::Status::SKIPPED:
      ++summary.skipped;
      break;
  }
}

std::string batchSummaryJson(const BatchSummary& s) {
  const Parameters& p = s.parameters;
  std::string out = "{\n";
  out += "  \"output\": {\"folder\": " + optionalPath(s.outputFolder) +
         ", \"format\": " + jsonString(formatName(s.format)) + ", \"split\": " + optionalPath(s.splitFolder) +
         "},\n";
  // As the single run's summary: which method made the outputs, and the precise one's bound.
  out += std::string("  \"parameters\": {\"method\": ") +
         (p.method == Method::PRECISE ? "\"precise\", \"maxError\": " + number(p.maxError) : std::string("\"classic\"")) +
         ", \"depth\": " + std::to_string(p.maxDepth) +
         ", \"concavity\": " + number(p.concavityPercent) + ", \"merge\": " + number(p.mergePercent) +
         ", \"maxVertices\": " + std::to_string(p.maxHullVertices) +
         ", \"skinWidth\": " + number(p.skinWidth) + ", \"scale\": " + exactNumber(p.scale) +
         ", \"cover\": " + (p.cover ? "true" : "false") + ", \"maxHulls\": " + std::to_string(p.maxHulls) + "},\n";
  const size_t meshes = s.succeeded + s.failed + s.skipped;
  out += "  \"counts\": {\"meshes\": " + std::to_string(meshes) + ", \"succeeded\": " + std::to_string(s.succeeded) +
         ", \"failed\": " + std::to_string(s.failed) + ", \"skipped\": " + std::to_string(s.skipped) +
         ", \"unsearchable\": " + std::to_string(s.failures.size()) + "},\n";
  out += "  \"meshes\": [";
  // The comma goes before each record but the first, so none trails at the end. An empty list
  // closes on its own line as [].
  for (size_t k = 0; k < s.records.size(); ++k) out += (k ? ",\n    " : "\n    ") + s.records[k];
  out += s.records.empty() ? "],\n" : "\n  ],\n";
  out += "  \"unsearchable\": [";
  for (size_t k = 0; k < s.failures.size(); ++k) {
    out += (k ? ",\n    " : "\n    ") + std::string("{\"folder\": ") + jsonString(s.failures[k].folder) +
           ", \"error\": " + jsonString(s.failures[k].error) + "}";
  }
  out += s.failures.empty() ? "],\n" : "\n  ],\n";
  out += "  \"seconds\": " + seconds(s.seconds) + "\n}\n";
  return out;
}

}  // namespace tolvex

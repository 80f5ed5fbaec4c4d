/*
 * Builds two hooks that turn the results of a batch run into HTML pages. The first runs per mesh:
 * it reads the mesh again, gathers its hulls, options and figures into one content record, renders
 * that and writes it beside the hull file. The second runs at the end and looks on disk for those
 * pages to decide which rows get a link, so it has to come after the mesh pages are written.
 * Failures of either hook end up in the shared error list and do not stop the run.
 */
#include "batch_preview.h"

#include <filesystem>
#include <system_error>

#include "mesh_input.h"
#include "number_text.h"
#include "preview_page.h"
#include "staged_file.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;

void note(BatchPreview& preview, const std::string& error) {
  std::lock_guard<std::mutex> lock(preview.mutex);
  preview.errors.push_back(error);
}

// The commit is reached only when the write succeeded, and either step leaves its reason in
// outError.
bool writeWhole(const std::string& path, const std::string& bytes, std::string& outError) {
  StagedFile file(path);
  return file.write(bytes, outError) && file.commit(outError);
}

// The weakly canonical form also works for files that do not exist yet, as is usual for a page
// about to be written. If either path cannot be resolved, both are compared by spelling alone, so
// that out/./a.html still equals out/a.html.
bool samePath(const std::string& a, const std::string& b) {
  std::error_code ea;
  std::error_code eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return ea || eb ? fs::path(a).lexically_normal() == fs::path(b).lexically_normal() : ca == cb;
}

// The page of one mesh that succeeded; false with outError.
bool writeMeshPage(const BatchPreview& preview, const BatchItem& item, const MeshOutcome& outcome,
                   const std::vector<Hull>& hulls, std::string& outError) {
  const std::string path = batchPagePath(outcome.output);
  // The index is written last, so with the index at out/a.hulls.html it would replace the page of
  // the mesh whose hulls are in out/a.hulls.obj.
  if (samePath(path, preview.indexPath)) {
    outError = path + ": the index page would overwrite this mesh's page";
    return false;
  }
  // The batch keeps no mesh once its hulls are written, so the page reads it again.
  Mesh mesh;
  if (!readMesh(item.input, preview.reading, mesh, outError)) return false;
  PreviewContent content;
  content.title = fs::path(item.input).filename().string();
  // The content holds pointers to this mesh and to the caller's hull meshes, so both must live
  // until previewPage has returned; the loop below takes each hull by reference for the same
  // reason.
  content.mesh = &mesh;
  content.triangleBudget = preview.triangleBudget;
  for (const Hull& h : hulls) {
    content.hulls.push_back({h.name, &h.mesh,
                             {{"corners", std::to_string(h.mesh.vertexCount())},
                              {"triangles", std::to_string(h.mesh.triangleCount())},
                              {"volume", nineDigits(h.volume)}}});
  }
  const Parameters& p = preview.parameters;
  content.options = {{"depth", std::to_string(p.maxDepth)},
                     {"concavity", shortestFloat(p.concavityPercent)},
                     {"merge", shortestFloat(p.mergePercent)},
                     {"maxVertices", std::to_string(p.maxHullVertices)},
                     {"skinWidth", shortestFloat(p.skinWidth)},
                     {"scale", nineDigits(p.scale)}};
  // The figures of the mesh's record in the run's summary, whatever fields it has.
  PreviewContent record;
  std::string page;
  // Filled apart from content, of which only the figures are then replaced.
  if (!addSummaryFigures(meshRecordJson(outcome), record, outError)) return false;
  content.figures = record.figures;
  if (!previewPage(content, page, outError) || !writeWhole(path, page, outError)) {
    outError = path + ": " + outError;
    return false;
  }
  return true;
}

}  // namespace

// Only the last extension is replaced: a.obj.hulls.obj gives a.obj.hulls.html, so inputs that
// differ only in extension keep separate pages.
std::string batchPagePath(const std::string& hullFile) {
  return fs::path(hullFile).replace_extension(".html").string();
}

BatchHooks batchPreviewHooks(BatchPreview& preview) {
  BatchHooks hooks;
  hooks.meshDone = [&preview](const BatchItem& item, const MeshOutcome& outcome, const std::vector<Hull>* hulls) {
    std::string error;
    // Null hulls mean there is nothing to draw: no page is written and no error noted.
    if (hulls && !writeMeshPage(preview, item, outcome, *hulls, error)) note(preview, error);
  };
  hooks.runDone = [&preview](const std::vector<BatchItem>& items, const std::vector<MeshOutcome>& outcomes) {
    std::vector<PreviewIndexEntry> entries;
    // Items and outcomes are paired by position, up to the end of the shorter list.
    for (size_t k = 0; k < items.size() && k < outcomes.size(); ++k) {
      // A mesh that failed has no page; its row says why.
      const std::string page = batchPagePath(outcomes[k].output);
      std::error_code ec;
      // If the existence check itself fails, it answers false and the row simply gets no link.
      entries.push_back({items[k].input, fs::exists(page, ec) ? page : "", meshRecordJson(outcomes[k])});
    }
    std::string html;
    std::string error;
    if (!previewIndexPage(preview.indexPath, entries, html, error) || !writeWhole(preview.indexPath, html, error)) {
      note(preview, preview.indexPath + ": " + error);
    }
  };
  return hooks;
}

}  // namespace tolvex

#pragma once
// The preview page: one self-contained HTML file that shows the input mesh and its hulls
// in any current browser, offline (three.js is bundled into the page at build time), and
// an index page that links the pages of several meshes.
//
// The page carries its geometry as base64 of little-endian float32 positions and uint32
// indices, and everything else as JSON in <script id="tolvex-data">:
//   {"format": 1, "title": ..., "up": "z" or "y", "origin": [x, y, z], "options": [[key, value], ...],
//    "figures": [[key, value], ...], "notes": [text, ...], "mesh": part or null,
//    "hulls": [part + {"name", "figures"}, ...]}
// where a part is {"vertices": n, "triangles": m, "positions": base64, "indices": base64}
// and the mesh part also has "sourceTriangles" and "decimated". Positions are relative
// to origin, the centre of the bounding box of mesh and hulls, so that floats keep the
// detail of a model far from its origin. Figures are shown as
// given, in order, so a new summary field shows up without a change to the page.
//
// The batch mode (batch_preview.h) writes one page per mesh with previewPage and then
// one index page over them with previewIndexPage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

// Above this many triangles the mesh is shown decimated; hulls are always shown whole.
constexpr uint32_t DEFAULT_PREVIEW_TRIANGLES = 200000;
constexpr uint32_t MIN_PREVIEW_TRIANGLES = 100;

// A labelled figure. value is JSON text: a number, a string, true, false or null.
struct PreviewFigure {
  std::string key;
  std::string value;
};
using PreviewFigures = std::vector<PreviewFigure>;

struct PreviewHull {
  std::string name;
  const Mesh* mesh = nullptr;
  PreviewFigures figures;  // shown in the hull list: corners, volume, error, ...
};

struct PreviewContent {
  std::string title;           // the header's first line, usually the input's file name
  const Mesh* mesh = nullptr;  // the input; may be null
  std::vector<PreviewHull> hulls;
  PreviewFigures options;  // the parameters of the run
  PreviewFigures figures;  // hulls, time, volume, ...
  uint32_t triangleBudget = DEFAULT_PREVIEW_TRIANGLES;
  char upAxis = 'z';  // the model's up axis as first shown, 'z' or 'y'; the page can switch
};

// False when this build has no page bundle (it was built without node and npm).
bool previewAvailable();

// The one-line reason that --preview cannot be used, for builds without the bundle.
const char* previewUnavailableMessage();

// Empty when this build can write a page to path (an .html or .htm file); else why
// not, in one line.
std::string previewPathError(const std::string& path);

// Fills the options, figures and hull figures of content from a run's JSON summary
// (summary.h): options from "parameters", per hull every field but the name (its
// "vertices" shown as corners), and as figures every other number, string or flag,
// nested objects included, so fields added to the summary later are shown too.
// content.hulls must already hold the summary's hulls in its order. False with
// outError when the text is not such a summary.
bool addSummaryFigures(const std::string& summaryJson, PreviewContent& ioContent, std::string& outError);

// The page for content. False with outError when the bundle is missing, a figure is
// not JSON, or a mesh is broken (coordinates that are not finite, indices out of range).
bool previewPage(const PreviewContent& content, std::string& outHtml, std::string& outError);

// The mesh drawn for mesh under a triangle budget: mesh itself when it fits, else a
// vertex clustering on the coarsest-needed grid over its bounding box (cells merged to
// the mean of their corners, collapsed and repeated triangles dropped). Deterministic.
Mesh displayMesh(const Mesh& mesh, uint32_t triangleBudget);

// The page of one run of the command: the input mesh (file name title), its hulls
// and the figures of the run's JSON summary (summaryJson). glTF files are shown Y up,
// others Z up. The batch mode writes one of
// these per mesh.
bool runPreviewPage(const std::string& title, const Mesh& mesh, const std::vector<Hull>& hulls,
                    const std::string& summaryJson, uint32_t triangleBudget, std::string& outHtml,
                    std::string& outError);

struct PreviewIndexEntry {
  std::string name;         // shown as the link text
  std::string pagePath;     // the page's file, linked relative to the index's folder; empty: no page
  std::string summaryJson;  // that run's JSON summary; its figures fill the row (may be empty)
};

// An index page that links every entry's page and shows its summary figures in a
// table. indexPath is where the index will be written. False with outError when a
// summary is not JSON.
bool previewIndexPage(const std::string& indexPath, const std::vector<PreviewIndexEntry>& entries,
                      std::string& outHtml, std::string& outError);

// RFC 4648 base64 with padding.
std::string base64(const void* data, size_t bytes);

}  // namespace tolvex

#pragma once
// The preview pages of a batch run (tolvex INPUTS... --preview INDEX.html): a page per
// mesh that succeeds, beside its hull file as <stem>.hulls.html, and at the end an
// index page at INDEX.html with a row per mesh: its figures, and a link to its page
// where it has one (meshes that --skip-existing passes over keep their earlier page).

#include <mutex>
#include <string>
#include <vector>

#include "batch.h"

namespace tolvex {

struct BatchPreview {
  std::string indexPath;
  uint32_t triangleBudget = 0;
  Parameters parameters;
  ReadOptions reading;              // as the batch read the meshes
  std::mutex mutex;                 // guards errors: meshes end on several threads at once
  std::vector<std::string> errors;  // one line per page that could not be written
};

// The page of a mesh of the batch: its hull file with the extension .html.
std::string batchPagePath(const std::string& hullFile);

// Hooks that write the pages into preview; preview must outlive the run.
BatchHooks batchPreviewHooks(BatchPreview& preview);

}  // namespace tolvex

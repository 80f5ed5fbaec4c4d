#pragma once
// Which files a batch run decomposes and where the outputs of each one go.
//
// A named file is taken as it is; a named folder is searched for mesh files (hidden
// entries, earlier outputs and the run's own output folders are passed over), and with
// recursive its sub-folders too. Each mesh's hulls go to
// <output folder>/<path below the named folder>/<stem>.hulls.<ext>, or beside the mesh
// when there is no output folder. When several inputs would get the same output, those
// inputs keep their extension in the name (a.obj.hulls.obj, a.stl.hulls.obj); when
// they still clash, the plan is refused.

#include <string>
#include <vector>

#include "hull_output.h"

namespace tolvex {

struct BatchItem {
  std::string input;      // the path to read
  std::string output;     // the hull file
  std::string splitBase;  // with a split folder: <split folder>/<relative folder>/<name>; else empty
};

struct PlanOptions {
  std::string outputFolder;  // empty: each output beside its input
  std::string splitFolder;   // empty: no file per hull
  bool recursive = false;
  OutputFormat format = OutputFormat::OBJ;
};

struct SearchFailure {
  std::string folder;
  std::string error;  // one line naming the folder
};

struct BatchPlan {
  std::vector<BatchItem> items;          // named inputs in the order given, a folder's meshes sorted by path
  std::vector<SearchFailure> failures;   // folders that could not be searched; the rest goes on
};

// The extensions, lower case and without dot, that a folder search takes as meshes.
const std::vector<std::string>& meshExtensions();

// Whether path names an existing folder.
bool isFolder(const std::string& path);

// Builds the plan for inputs. False with a one-line usage error when two inputs would
// write the same output or an output would overwrite an input.
bool planBatch(const std::vector<std::string>& inputs, const PlanOptions& options, BatchPlan& outPlan,
               std::string& outError);

// Removes what runs that were killed while writing left of the outputs named: the
// hidden temporaries beside them. One listing per folder. Returns how many it removed.
size_t removeStaleTemporaries(const std::vector<std::string>& outputs);

}  // namespace tolvex

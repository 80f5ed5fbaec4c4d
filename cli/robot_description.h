#pragma once
// Robot descriptions in, collision hulls out: the command's mode for URDF and MJCF files.
//
// Every mesh file that a link's <collision> (URDF) or a colliding mesh <geom> (MJCF)
// uses is decomposed once, in its own units, however many elements use it and at
// whatever scale. Each hull goes to a file of its own in a folder beside the new
// description, and the new description holds one collision element per hull in place
// of the mesh's, with the element's pose, scale and contact settings; everything else
// is kept as it was. Nothing is written unless every mesh decomposes and every file can
// be written: the hull files and the description are staged and renamed at the end,
// the description last.

#include <string>
#include <vector>

#include "decompose.h"
#include "mesh_input.h"

namespace CLI {
class App;
}

namespace tolvex {

// The options that only robot descriptions take.
struct RobotOptions {
  bool fromVisual = false;            // decompose a link's visual mesh when it has no collision
  std::string format;                 // hull file format by extension name; empty: obj
  std::vector<std::string> packages;  // NAME=DIR, as given

  bool given() const { return fromVisual || !format.empty() || !packages.empty(); }
};

// Adds --from-visual, --format and --package to app, writing into options.
void addRobotOptions(CLI::App& app, RobotOptions& options);

// True when path names a robot description: a .urdf file, or an .xml file whose root
// element is <mujoco>. Any other .xml file is left to the mesh readers.
bool isRobotDescription(const std::string& path);

struct RobotRun {
  std::string input;
  std::string output;  // empty: <input stem>.hulls.<ext> beside the input
  RobotOptions options;
  Parameters parameters;
  bool quiet = false;
  bool singleMeshOptions = false;  // --split or --json was given: refused here
  ReadOptions reading;
};

// Runs the mode. Errors, warnings and progress go to standard error; returns the exit
// status: 0 on success, 2 on a usage error, 1 on bad input or an unwritable output.
int runRobotDescription(const RobotRun& run);

}  // namespace tolvex

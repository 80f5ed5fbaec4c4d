// tolvex: decomposes the mesh in a file into convex hulls and writes them out.
//
// Exit status: 0 on success, 2 on a usage error, 1 when the input cannot be read, is
// too large or gives no hull, or an output cannot be written. Every error is one line on standard
// error, and a failed run leaves every output file as it was.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "batch.h"
#include "batch_preview.h"
#include "convexdecomposition.h"
#include "decompose.h"
#include "hull_output.h"
#include "limit_options.h"
#include "measure.h"
#include "mesh_input.h"
#include "output_plan.h"
#include "precision.h"
#include "preview_page.h"
#include "progress.h"
#include "run_checks.h"
#include "robot_description.h"
#include "staged_file.h"
#include "summary.h"
#include "temporary_files.h"
#include "work_estimate.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

// Also returned for clashing output paths that are found only after the decomposition, when the
// hulls' names are known.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;  // unreadable or invalid input, or an output that cannot be written

// Shown by --help, followed by LIMITS_HELP. The defaults and limits in it are typed by hand, so a
// change to a constant such as MAX_DEPTH or to the input limits has to be made here too.
const char* const FOOTER =
    "Writes the hulls to OUTPUT, by default <input stem>.hulls.obj beside the input.\n"
    "\n"
    "Methods: --method classic (the default) cuts by box fits while a piece is too\n"
    "concave by volume (--depth, --concavity, --merge, --max-vertices, --skin-width);\n"
    "it is the fastest and gives few hulls, but they can reach well past the mesh.\n"
    "--method precise cuts while a hull reaches more than --max-error (a fraction of\n"
    "the mesh's box diagonal, 0.02 by default) outside the solid, trying planes\n"
    "across the axes, the box fit and the principal directions, and merges what still\n"
    "meets the bound: tight hulls where the shape has detail, few where it has none,\n"
    "every hull around its whole piece. Choose it for collision shapes that must not\n"
    "float or leave gaps; it takes longer. Inside is the winding number, so open\n"
    "meshes, overlapping parts and triangle soups work.\n"
    "\n"
    "--json also measures the hulls, for either method: each hull's centroid, bounds\n"
    "and error, the largest error, the share of the mesh surface inside some hull\n"
    "(coverage) and the hulls' volume over the solid's (volumeRatio).\n"
    "\n"
    "Scale: the library's concavity depth (0.05) and its vertex weld grid (0.0001)\n"
    "are absolute lengths in the mesh's units, so a mesh modelled in metres (a 15 cm\n"
    "part) would never be split and would come back as one hull. tolvex therefore\n"
    "scales the mesh uniformly about its bounding-box centre until the box's\n"
    "diagonal is --scale, decomposes it there and maps the hulls back: the output,\n"
    "--skin-width and the summary are all in the input's units. --scale 0 hands the\n"
    "mesh to the library untouched.\n"
    "\n"
    "Inputs: OBJ, STL (binary and ASCII), PLY, OFF, glTF/GLB and the other formats\n"
    "that assimp reads; all meshes of a file are merged under their node transforms.\n"
    "OBJ, PLY, OFF and STL are read by tolvex's own readers, the rest by assimp.\n"
    "Outputs, by the extension of OUTPUT: .obj (an 'o hull_<k>' group per hull),\n"
    ".stl (a solid per hull), .ply and .off (one mesh), .glb (a node per hull).\n"
    "--split DIR also writes each hull alone, as DIR/<input stem>.hull_<k>.<ext>.\n"
    "--preview FILE.html writes one self-contained page that shows the mesh and the\n"
    "hulls in a browser, offline; above --preview-triangles the mesh is shown\n"
    "decimated (the hulls never are). Builds without node and npm have no page.\n"
    "\n"
    "Precision: the mesh is centred and scaled in double before the library gets\n"
    "floats, and the hulls come back in double (OBJ, PLY, OFF and ASCII STL inputs\n"
    "are read as doubles; binary STL and assimp hold floats).\n"
    ".obj, .ply and .off keep every digit, so a mesh far from its origin (survey or\n"
    "world coordinates) keeps its precision; .glb stores floats placed by each\n"
    "node's translation and scale. .stl holds 32-bit floats only: when that moves a\n"
    "corner by more than a millionth of the diagonal, tolvex warns.\n"
    "\n"
    "Limits: the input may have at most 1000000 vertices and 2000000 triangles, and\n"
    "--depth goes up to 16; larger inputs and depths are refused before any work,\n"
    "since the run time and memory grow faster than the mesh: a closed mesh at the\n"
    "limit takes minutes (147 s on 4 threads of a loaded 15-core machine). So is a\n"
    "mesh whose triangles every cut copies into both halves (a triangle soup) when\n"
    "its estimated work passes 1.5 times that of a closed mesh at the triangle limit\n"
    "and the same --depth. The soups just under that take the longest of all that is\n"
    "accepted: up to about 10 minutes and 1 GB on 4 to 6 threads of that machine\n"
    "(210000 triangles at the default depth took 8 minutes; a smaller --depth takes\n"
    "more triangles in about that time, a larger one far fewer).\n"
    "\n"
    "Batch mode: several inputs, a folder among them, or a batch option. Folders\n"
    "are searched for mesh files (-r: their sub-folders too); each mesh's hulls go\n"
    "to DIR/<path below the folder>/<stem>.hulls.<ext> with -o DIR, else beside\n"
    "the mesh; inputs that share a stem keep their extension in the name. Several\n"
    "meshes run at once (--jobs), sharing --threads; --json writes one summary for\n"
    "the run; --skip-existing resumes a run. A failed mesh is reported while the\n"
    "others go on; the exit status is 0 only when every mesh succeeded.\n"
    "--preview INDEX.html writes each mesh's page beside its hulls, as\n"
    "<stem>.hulls.html, and an index page linking them all.\n"
    "\n"
    "Robot descriptions: an INPUT of .urdf (or MJCF .xml) writes a new description\n"
    "to OUTPUT (default <stem>.hulls.urdf) in which each collision mesh is one\n"
    "collision per hull; the hulls go to <OUTPUT stem>.meshes/ beside it.\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error, 1 when the input cannot be read,\n"
    "is too large or gives no hull, or an output cannot be written.";

// Hands the status back so that callers can write return fail(...). Leaving run by return, and not
// through exit, lets the destructors of its staged files and created folders run.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolvex: %s\n", message.c_str());
  return status;
}

// A value as an error line echoes it: a long one is cut, so that the line stays a line.
std::string shown(const std::string& value, size_t most = 64) {
  if (value.size() <= most) return value;
  // A value of 70 bytes is shown as its first 64 followed by ... (70 bytes).
  return value.substr(0, most) + "... (" + std::to_string(value.size()) + " bytes)";
}

// Gives the library's defaults as short text for the help, such as 0.0001. The same text is parsed
// again like a typed value, so a default with more than six significant digits would not come back
// unchanged.
std::string shortest(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, and a rest
// such as the x in 8x leaves r.ptr short of end. Reading into a long long lets -1 be refused by
// the range instead of wrapping. The bounds must fit in 32 bits, since the result is cast. On
// false out is unchanged.
bool parseWhole(const std::string& text, long long low, long long high, uint32_t& out) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Both ends of the range are accepted; a caller that wants to leave one out must test for it, as
// --max-error does with 0. On false out is unchanged.
bool parseFloat(const std::string& text, float low, float high, float& out) {
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars reads inf and nan as numbers, so they have to be refused here. The range alone
  // would let infinity through where the upper bound is HUGE_VALF.
  if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return false;
  if (!(value >= low && value <= high)) return false;
  out = value;
  return true;
}

// The same rules as parseFloat, for the scale, which is kept in double.
bool parseDouble(const std::string& text, double low, double high, double& out) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return false;
  if (!(value >= low && value <= high)) return false;
  out = value;
  return true;
}

// Two names for one file, compared with every link followed, existing or not.
bool sameFile(const std::string& a, const std::string& b) { return sameTarget(a, b); }

// The options as typed. Numbers stay text until run checks them, so that an error can quote
// exactly what the user wrote.
struct Options {
  std::vector<std::string> inputs;
  // The first of inputs, set once the command line is parsed; the single-mesh and robot paths use
  // it.
  std::string input;
  // Empty until the user names one; for a single mesh run then derives it from the input.
  std::string output;
  std::string split;
  std::string json;
  // This and the next four fields are filled by run from the library's defaults before the options
  // are declared.
  std::string depth;
  std::string concavity;
  std::string merge;
  std::string maxVertices;
  std::string skinWidth;
  std::string scale = "100";
  std::string threads = "0";
  std::string method = "classic";
  std::string maxError = "0.02";
  std::string preview;
  std::string previewTriangles = std::to_string(DEFAULT_PREVIEW_TRIANGLES);
  bool quiet = false;
  bool allowExternalBuffers = false;
};

// Parses and checks the options, then takes one of three ways: a robot description, a batch, or a
// single mesh. For the single mesh it checks the output paths, reads the mesh, tests its size and
// estimated work, decomposes it, and stages every output as a temporary file. Only when all are
// written does commitAll put them in place, so an error before that leaves the old outputs alone.
// Checks that need no mesh come first, so that a mistyped option fails without the cost of
// reading.
int run(int argc, char** argv) {
  // Taken before anything else, so the reported times include parsing and reading.
  const auto started = std::chrono::steady_clock::now();
  const cd::DecompositionRequest defaults;

  Options o;
  // Set before the options are declared, since default_str takes the text for the help from these
  // fields.
  o.depth = std::to_string(defaults.maxDepth);
  o.concavity = shortest(defaults.concavityPercent);
  o.merge = shortest(defaults.mergePercent);
  o.maxVertices = std::to_string(defaults.maxHullVertices);
  o.skinWidth = shortest(defaults.skinWidth);

  CLI::App app("tolvex: splits the mesh in INPUT into convex hulls.", "tolvex");
  app.set_version_flag("--version", "tolvex " TOLVEX_VERSION);
  app.footer(std::string(FOOTER) + "\n\n" + LIMITS_HELP);
  app.get_formatter()->column_width(26);
  app.add_option("INPUT", o.inputs, "Meshes (OBJ, STL, PLY, glTF, ...) or folders of them")
      ->required()
      ->type_name("PATH");
  app.add_option("-o,--output", o.output, "Output file (batch: folder); its extension picks the format")->type_name("OUTPUT");
  app.add_option("--split", o.split, "Also write one file per hull into DIR")->type_name("DIR");
  app.add_option("--json", o.json, "Write a JSON summary to FILE ('-': stdout)")->type_name("FILE");
  app.add_option("--depth", o.depth, "Successive splits allowed, 0 to 16")
      ->type_name("N")
      ->default_str(o.depth);
  app.add_option("--concavity", o.concavity, "Split while concavity > this % of hull volume")
      ->type_name("PERCENT")
      ->default_str(o.concavity);
  app.add_option("--merge", o.merge, "Merge pairs filling (100 - this) % of their hull")
      ->type_name("PERCENT")
      ->default_str(o.merge);
  app.add_option("--max-vertices", o.maxVertices, "Vertex limit of every hull, 4 to 4096 (precise: 64)")
      ->type_name("N")
      ->default_str(o.maxVertices);
  app.add_option("--skin-width", o.skinWidth, "Push hulls out by this length (input units)")
      ->type_name("LENGTH")
      ->default_str(o.skinWidth);
  app.add_option("--scale", o.scale, "Decompose at this box diagonal, 0.01 to 1e6 (0: as it is)")
      ->type_name("D")
      ->default_str(o.scale);
  app.add_option("--threads", o.threads, "Threads to work with (0: one per core)")
      ->type_name("N")
      ->default_str(o.threads);
  // Declared in this scope because app writes into it during parse, and applyLimitOptions reads it
  // afterwards.
  LimitOptions limitOptions;
  addLimitOptions(app, limitOptions);
  app.add_option("--method", o.method, "classic or precise (see below)")->type_name("NAME")->default_str(o.method);
  app.add_option("--max-error", o.maxError, "precise: bound on each hull's error, of the diagonal")
      ->type_name("F")
      ->default_str(o.maxError);
  app.add_option("--preview", o.preview, "Write an interactive HTML view of mesh and hulls")
      ->type_name("FILE.html");
  app.add_option("--preview-triangles", o.previewTriangles, "Decimate the mesh shown above N triangles")
      ->type_name("N")
      ->default_str(o.previewTriangles);
  app.add_flag("-q,--quiet", o.quiet, "Errors only: no progress, no summary");
  app.add_flag("--allow-external-buffers", o.allowExternalBuffers,
               "Let a glTF read buffers and images outside its folder");
  BatchOptions batch;
  addBatchOptions(app, batch);
  RobotOptions robot;
  addRobotOptions(app, robot);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // The parser's message can quote typed arguments of any length, so it is cut too, at a larger
    // limit because it also holds words of its own.
    return fail(EXIT_USAGE, shown(e.what(), 300) + " (see tolvex --help)");
  }

  Parameters parameters;
  if (!parseWhole(o.depth, 0, MAX_DEPTH, parameters.maxDepth)) {
    return fail(EXIT_USAGE, "--depth takes a whole number from 0 to " + std::to_string(MAX_DEPTH) + ", not '" +
                                shown(o.depth) + "'");
  }
  if (!parseFloat(o.concavity, 0.0f, 100.0f, parameters.concavityPercent)) {
    return fail(EXIT_USAGE, "--concavity takes a percentage from 0 to 100, not '" + shown(o.concavity) + "'");
  }
  if (!parseFloat(o.merge, 0.0f, 100.0f, parameters.mergePercent)) {
    return fail(EXIT_USAGE, "--merge takes a percentage from 0 to 100, not '" + shown(o.merge) + "'");
  }
  // The precise method is left out because its rules differ: 0 is allowed there and the default is
  // another. applyPreciseVertexLimit handles it below.
  if (o.method != "precise" && !parseWhole(o.maxVertices, MIN_HULL_VERTICES, MAX_HULL_VERTICES, parameters.maxHullVertices)) {
    return fail(EXIT_USAGE,
                "--max-vertices takes a whole number from 4 to 4096, not '" + shown(o.maxVertices) + "'");
  }
  // Any finite length passes here. Whether it suits the mesh is tested by skinWidthError after
  // reading.
  if (!parseFloat(o.skinWidth, 0.0f, HUGE_VALF, parameters.skinWidth)) {
    return fail(EXIT_USAGE, "--skin-width takes a length of 0 or more, not '" + shown(o.skinWidth) + "'");
  }
  // One message for every refused value, as typed: the range holds 0 but not the scales just above it.
  if (!parseDouble(o.scale, 0.0, MAX_SCALE, parameters.scale) || !scaleError(parameters.scale).empty()) {
    return fail(EXIT_USAGE, "--scale takes 0 or a diagonal from 0.01 to 1e6, not '" + shown(o.scale) + "'");
  }
  if (!parseWhole(o.threads, 0, MAX_THREADS, parameters.threads)) {
    return fail(EXIT_USAGE, "--threads takes a whole number from 0 to 256, not '" + shown(o.threads) + "'");
  }
  // Must come before applyPreciseVertexLimit, which needs the cover flag that this call copies.
  const std::string limitError = applyLimitOptions(limitOptions, parameters);
  if (!limitError.empty()) return fail(EXIT_USAGE, limitError);

  if (o.method == "precise") {
    parameters.method = Method::PRECISE;
    for (const char* classicOnly : {"--depth", "--concavity", "--merge", "--skin-width"}) {
      // count tells a typed option from a default; the strings cannot, since they are filled
      // either way. So --depth is refused with the precise method even when its value equals the
      // default.
      if (app.count(classicOnly) > 0) {
        return fail(EXIT_USAGE, std::string(classicOnly) + " belongs to --method classic, not precise");
      }
    }
    // o.maxVertices holds the classic default when the option was not typed, so the function has
    // to be told whether it was given.
    const std::string vertexError = applyPreciseVertexLimit(o.maxVertices, app.count("--max-vertices") > 0, parameters);
    if (!vertexError.empty()) return fail(EXIT_USAGE, vertexError);
  } else if (o.method != "classic") {
    return fail(EXIT_USAGE, "--method takes classic or precise, not '" + o.method + "'");
  } else if (app.count("--max-error") > 0) {
    return fail(EXIT_USAGE, "--max-error belongs to --method precise");
  }
  // parseFloat accepts both ends of its range, so 0 needs the second test. With the classic method
  // this checks the default text, which passes.
  if (!parseFloat(o.maxError, 0.0f, 1.0f, parameters.maxError) || !(parameters.maxError > 0.0f)) {
    return fail(EXIT_USAGE, "--max-error takes a fraction above 0, up to 1, not '" + o.maxError + "'");
  }

  // The INPUT option is required, so a successful parse leaves at least one entry.
  o.input = o.inputs.front();
  ReadOptions reading;
  reading.allowExternalBuffers = o.allowExternalBuffers;
  reading.threads = parameters.threads;
  uint32_t previewTriangles = 0;
  // Checked even without --preview, so a mistyped number does not go unnoticed.
  if (!parseWhole(o.previewTriangles, MIN_PREVIEW_TRIANGLES, MAX_INPUT_TRIANGLES, previewTriangles)) {
    return fail(EXIT_USAGE, "--preview-triangles takes a whole number from " + std::to_string(MIN_PREVIEW_TRIANGLES) +
                                " to " + std::to_string(MAX_INPUT_TRIANGLES) + ", not '" + o.previewTriangles + "'");
  }
  // Placed before the modes part, so that a single mesh and a batch follow the same rule for the
  // name.
  if (!o.preview.empty() && !previewPathError(o.preview).empty()) {
    return fail(EXIT_USAGE, previewPathError(o.preview));
  }
  // Only a description given alone goes this way; among several inputs it reaches the batch
  // branch, which refuses it by name.
  if (o.inputs.size() == 1 && isRobotDescription(o.input)) {
    if (!o.preview.empty()) {
      return fail(EXIT_USAGE, "--preview shows a single mesh and its hulls, not a robot description");
    }
    // The jobs text is compared with 0, so typing --jobs 0 is not refused.
    if (batch.recursive || batch.skipExisting || batch.jobs != "0") {
      return fail(EXIT_USAGE, "--recursive, --skip-existing and --jobs are for batch mode; a robot description is "
                              "decomposed in one run");
    }
    // Passes on only whether --split or --json was given, not their paths.
    return runRobotDescription(
        {o.input, o.output, robot, parameters, o.quiet, !o.split.empty() || !o.json.empty(), reading});
  }
  batch.format = robot.format;  // one --format: the hull files' format of a batch and of a robot
  // batch is passed whole, so its format has to be copied in before this call.
  if (wantsBatch(o.inputs, batch)) {
    if (robot.fromVisual || !robot.packages.empty()) {
      return fail(EXIT_USAGE, "--from-visual and --package are for robot descriptions (.urdf, MJCF .xml)");
    }
    // All inputs are looked at before the batch starts, so a description at the end of the list
    // does not stop a run halfway.
    for (const std::string& input : o.inputs) {
      if (isRobotDescription(input)) {
        return fail(EXIT_USAGE, "robot descriptions are decomposed one per run, not in batch mode: " + input);
      }
    }
    if (o.preview.empty()) return runBatch({o.inputs, o.output, o.split, o.json, o.quiet, parameters, batch, reading});
    // The batch without a preview has already returned, so the index path is known to be set here.
    if (!o.json.empty() && o.json != "-" && sameFile(o.preview, o.json)) {
      return fail(EXIT_USAGE, "the summary and the preview index are both " + o.json);
    }
    // Must outlive runBatch: the errors that the pages met are read from it afterwards.
    BatchPreview preview;
    preview.indexPath = o.preview;
    preview.triangleBudget = previewTriangles;
    preview.parameters = parameters;
    preview.reading = reading;
    const int status = runBatch({o.inputs, o.output, o.split, o.json, o.quiet, parameters, batch, reading},
                                batchPreviewHooks(preview));
    // Called for its message alone; the status is settled in the next line.
    for (const std::string& error : preview.errors) fail(EXIT_FAILED, error);
    // A failed page turns a successful run into EXIT_FAILED, but a status that already tells of a
    // failure is kept.
    return status == 0 && !preview.errors.empty() ? EXIT_FAILED : status;
  }
  // From here on one mesh goes to one output file, so options that belong to the other modes are
  // refused and not silently ignored.
  if (robot.given()) {
    return fail(EXIT_USAGE, "--from-visual, --format and --package are for robot descriptions (.urdf, MJCF .xml)");
  }

  const fs::path inputPath(o.input);
  // Only the last extension is dropped: parts/a.b.stl has the stem a.b and by default gives
  // parts/a.b.hulls.obj.
  const std::string stem = inputPath.stem().string();
  if (o.output.empty()) o.output = (inputPath.parent_path() / (stem + ".hulls.obj")).string();
  std::error_code folderError;
  // The closing slash is tested by itself because is_directory is false for a folder that does not
  // exist yet. The overload with an error code keeps an unreadable path from throwing.
  if (o.output.back() == '/' || fs::is_directory(o.output, folderError)) {
    // Said plainly: "no extension" would leave the user guessing at the name wanted.
    return fail(EXIT_USAGE, "the output " + o.output + " is a folder; name a file such as " +
                                (fs::path(o.output) / (stem + ".hulls.obj")).string() +
                                ", or give --format to write into the folder (batch mode)");
  }
  OutputFormat format;
  // format has no value until this succeeds, and nothing below may read it otherwise.
  if (!outputFormatFor(o.output, format)) {
    const std::string extension = fs::path(o.output).extension().string();
    return fail(EXIT_USAGE,
                (extension.empty() ? "the output " + o.output + " has no extension"
                                   : "cannot write '" + extension + "' files (" + o.output + ")") +
                    "; use " + outputExtensions());
  }
  // This and the following clash tests compare the paths known so far, so that a mistake is
  // reported before any long work. outputClash repeats them later with the split files added.
  if (sameFile(o.output, o.input)) {
    return fail(EXIT_USAGE, "the output " + o.output + " would overwrite the input");
  }
  // A dash means standard output, which cannot clash with a file and is not staged.
  const bool jsonToFile = !o.json.empty() && o.json != "-";
  if (jsonToFile && sameFile(o.json, o.input)) {
    return fail(EXIT_USAGE, "the summary " + o.json + " would overwrite the input");
  }
  if (jsonToFile && sameFile(o.json, o.output)) {
    return fail(EXIT_USAGE, "the summary and the output are both " + o.json);
  }
  // Each path goes with the words that name it in a message.
  std::vector<PlannedOutput> planned = {{o.output, "the output"}};
  if (jsonToFile) planned.push_back({o.json, "the summary"});
  if (!o.preview.empty()) planned.push_back({o.preview, "the preview"});
  if (!o.split.empty()) {
    // How many hulls there will be is not known yet, so this early test works from the folder, the
    // stem and the extension alone.
    const std::string clash = splitClash(o.split, stem, formatName(format), planned);
    if (!clash.empty()) return fail(EXIT_USAGE, clash);
  }

  if (!o.preview.empty()) {
    if (sameFile(o.preview, o.input)) {
      return fail(EXIT_USAGE, "the preview " + o.preview + " would overwrite the input");
    }
    if (sameFile(o.preview, o.output) || (jsonToFile && sameFile(o.preview, o.json))) {
      return fail(EXIT_USAGE, "the preview " + o.preview + " is also another output");
    }
  }

  Mesh mesh;
  std::string error;
  // Reading is the first costly step. From here a problem with the mesh itself ends in
  // EXIT_FAILED, not EXIT_USAGE.
  if (!readMesh(o.input, reading, mesh, error)) return fail(EXIT_FAILED, error);
  // Applied to the mesh as read, after all meshes of the file are merged.
  const std::string sizeError = meshSizeError(mesh.vertexCount(), mesh.triangleCount());
  if (!sizeError.empty()) return fail(EXIT_FAILED, o.input + ": " + sizeError);
  // Needs the mesh, yet it is about an option's value, so it counts as a usage error.
  const std::string skinError = skinWidthError(o.input, mesh, parameters);
  if (!skinError.empty()) return fail(EXIT_USAGE, skinError);
  // The last test before the decomposition: a mesh within the count limits can still be refused
  // for its estimated work.
  const std::string tooMuchWork = runWorkError(mesh, parameters);
  if (!tooMuchWork.empty()) return fail(EXIT_FAILED, o.input + ": " + tooMuchWork);

  // A terminal gets the live form; a log file or pipe gets lines. --quiet wins over both.
  Progress progress(o.quiet                 ? Progress::Mode::SILENT
                    : isatty(STDERR_FILENO) ? Progress::Mode::LIVE
                                            : Progress::Mode::LINES);
  const Decomposition result = decompose(mesh, parameters, [&progress](const char* stage, float fraction) {
    progress.report(stage, fraction);
    return true;
  });
  // Cleared before the messages below, so that they do not run into a progress display.
  progress.clear();
  if (result.hulls.empty()) {
    return fail(EXIT_FAILED, o.input + ": no convex hull could be built from this mesh");
  }
  // The hulls are checked before anything is staged, so bad ones reach no file.
  const std::string unsound = hullsError(mesh, parameters, result.hulls);
  if (!unsound.empty()) return fail(EXIT_FAILED, o.input + ": " + unsound);

  // Pointers into result.hulls, which is const and lives to the end of run. The encoders take
  // pointers so that the same code writes all hulls or a single one.
  std::vector<const Hull*> all;
  for (const Hull& h : result.hulls) all.push_back(&h);
  // Every output is checked against the input and the others, then staged, and only
  // then are they all renamed into place.
  std::vector<std::string> splitPaths;
  for (const Hull& h : result.hulls) {
    // For the stem part and an OBJ output this gives DIR/part.hull_<k>.obj. The list is built
    // without --split too, but is then not used.
    splitPaths.push_back((fs::path(o.split) / (stem + "." + h.name + "." + formatName(format))).string());
  }
  if (!o.split.empty()) {
    for (const std::string& path : splitPaths) planned.push_back({path, "the split file"});
  }
  // Now every output path is known, and nothing has been written yet, so a clash can still end the
  // run without a trace.
  const std::string clash = outputClash(o.input, planned);
  if (!clash.empty()) return fail(EXIT_USAGE, clash);

  CreatedFolders folders;  // made before the staged files, so that it goes after them
  std::vector<StagedFile> staged;
  // The format is that of the output's extension, and the split files below use it as well.
  staged.emplace_back(o.output);
  if (!staged.back().write(encodeHulls(format, all), error)) return fail(EXIT_FAILED, error);

  if (!o.split.empty()) {
    // A folder made here stays only if folders.keep is reached after the commit.
    if (!folders.create(o.split, error)) return fail(EXIT_FAILED, error);
    for (size_t k = 0; k < result.hulls.size(); ++k) {
      staged.emplace_back(splitPaths[k]);
      // A list of one hull, so each split file numbers its vertices from the start.
      if (!staged.back().write(encodeHulls(format, {&result.hulls[k]}), error)) return fail(EXIT_FAILED, error);
    }
  }

  std::string json;
  // The preview page is given the summary too, so it is built for either option. Without them the
  // measuring, which costs time, is skipped.
  if (!o.json.empty() || !o.preview.empty()) {
    RunSummary summary;
    summary.inputPath = o.input;
    summary.inputFormat = lowerExtension(o.input);
    std::error_code ec;
    // The overload with an error code does not throw. A size that cannot be read is reported as 0
    // and does not fail the run this late.
    const uintmax_t bytes = fs::file_size(o.input, ec);
    summary.inputBytes = ec ? 0 : uint64_t(bytes);
    summary.inputVertices = mesh.vertexCount();
    summary.inputTriangles = mesh.triangleCount();
    summary.outputPath = o.output;
    summary.outputFormat = formatName(format);
    summary.splitFolder = o.split;
    summary.parameters = parameters;
    summary.hulls = &result.hulls;
    summary.hullCount = result.hullCount;
    summary.hullsBeforeCap = result.hullsBeforeCap;
    summary.limitedVolumes = &result.limitedVolumes;
    // Taken before measureHulls, so the summary's time leaves out the measuring and the writing of
    // the summary and the page.
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const cd::QualityFigures quality = measureHulls(mesh, result.hulls, parameters.threads);
    // Points at a local of this block, so summaryJson has to be called before the block ends.
    summary.quality = &quality;
    json = summaryJson(summary);
    if (jsonToFile) {
      staged.emplace_back(o.json);
      if (!staged.back().write(json, error)) return fail(EXIT_FAILED, error);
    }
  }
  // Comes after the summary because the page receives its text.
  if (!o.preview.empty()) {
    std::string page;
    if (!runPreviewPage(inputPath.filename().string(), mesh, result.hulls, json, previewTriangles, page, error)) {
      return fail(EXIT_FAILED, o.preview + ": " + error);
    }
    staged.emplace_back(o.preview);
    if (!staged.back().write(page, error)) return fail(EXIT_FAILED, error);
  }

  // Lets a test catch the run with every output staged and none yet in place. Safe to
  // leave in: it stops the process as Ctrl-Z would and writes nothing; the staged
  // files are hidden temporaries, commitAll checks every target again when the run
  // goes on, and the renames go to the paths resolved before the stop. A test-only
  // build would test another binary than the one shipped.
  if (std::getenv("TOLVEX_STOP_BEFORE_COMMIT") != nullptr) ::raise(SIGSTOP);
  if (!commitAll(staged, error)) return fail(EXIT_FAILED, error);
  // Only now do the folders belong to finished outputs. Any earlier return leaves them to the
  // destructor.
  folders.keep();
  // Printed after the commit, so that a program reading standard output sees a summary only when
  // the files are in place. The flush sends it out before the messages on standard error.
  if (o.json == "-") {
    std::fputs(json.c_str(), stdout);
    std::fflush(stdout);
  }

  if (!o.quiet) {
    const uint32_t delivered = uint32_t(result.hulls.size());
    // hullCount is what the decomposition counted and delivered is what came back: 12 counted and
    // 11 delivered warns of 1 hull left out. The subtraction is unsigned, so it stays inside this
    // test.
    if (result.hullCount > delivered) {
      const uint32_t missing = result.hullCount - delivered;
      std::fprintf(stderr, "tolvex: warning: %u hull%s could not be rebuilt and %s left out\n", missing,
                   missing == 1 ? "" : "s", missing == 1 ? "is" : "are");
    }
    if (result.beyondBound > 0) {
      std::fprintf(stderr,
                   "tolvex: warning: %u hull%s err%s beyond --max-error: cutting stopped at the depth or the "
                   "triangle budget (the --json summary lists them under quality.beyondBound)\n",
                   result.beyondBound, result.beyondBound == 1 ? "" : "s", result.beyondBound == 1 ? "s" : "");
    }
    // Only STL is measured. The other formats get 0 and so no warning, since GLB places its floats
    // by node transforms.
    const double shift = holdsFloatsOnly(format) ? floatRoundingShift(all) : 0.0;
    if (shift > FLOAT_SHIFT_LIMIT) {
      std::fprintf(stderr,
                   "tolvex: warning: .%s holds 32-bit floats, which move hull corners by up to %.2g of the "
                   "diagonal; write .ply or .obj to keep the input's precision\n",
                   formatName(format), shift);
    }
    // Read again and not taken from the summary, so this time includes measuring, encoding and
    // committing.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tolvex: %u hull%s, total volume %.6g, %.2f s -> %s\n", delivered,
                 delivered == 1 ? "" : "s", totalVolume(result.hulls), seconds, o.output.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace tolvex

int main(int argc, char** argv) {
  // Installed before run, so that no temporary file can exist without the handlers.
  tolvex::removeTemporariesOnSignals();
  try {
    // Catching here makes sure that the stack is unwound and the destructors in run are called;
    // with an exception that nobody catches, C++ does not promise this.
    return tolvex::run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Has its own handler, ahead of the general one that would also match it, to give a plain
    // message in place of the library's text.
    return tolvex::fail(tolvex::EXIT_FAILED, "out of memory");
  } catch (const std::exception& e) {
    return tolvex::fail(tolvex::EXIT_FAILED, e.what());
  }
}

/*
 * Adds the hull limit options to the command line, then checks their text and copies the values
 * into the parameters. The text is parsed here and not by the option library, so that each refusal
 * is one message that quotes what was typed. applyLimitOptions must run before
 * applyPreciseVertexLimit, which reads the cover flag it sets and then replaces it.
 */
#include "limit_options.h"

#include <charconv>

#include "precise.h"

namespace tolvex {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to its file.
const char* const LIMITS_HELP =
    "Hull limits: --max-vertices alone rebuilds each hull from a subset of its\n"
    "corners, so the mesh pokes out of the smaller hull. With --cover each hull keeps\n"
    "at most --max-vertices corners and holds its piece: the corners of its full hull\n"
    "and the part of the mesh surface given to it, so every point of the surface is\n"
    "inside some hull (no gaps), for a few per cent more volume (the JSON summary\n"
    "reports how much). --max-hulls N merges, after the usual merging, the pair whose\n"
    "common hull adds the least volume until at most N hulls are left; 0 sets no cap.\n"
    "--method precise always covers: its hulls have at most 64 corners unless\n"
    "--max-vertices says otherwise (4 to 4096, or 0 for no corner limit, each hull\n"
    "then the full hull of its piece), and its --max-hulls merges the pair whose\n"
    "common hull has the least error. The bound --max-error applies to the hulls\n"
    "delivered, covering hulls included (fewer corners give more hulls); a cap may\n"
    "take a hull past it (--json shows each error and lists those beyond it).";

void addLimitOptions(CLI::App& app, LimitOptions& options) {
  app.add_flag("--cover", options.cover, "Limit corners without gaps: hulls contain their pieces");
  app.add_option("--max-hulls", options.maxHulls, "At most N hulls, merging the cheapest pairs (0: no cap)")
      ->type_name("N")
      ->default_str(options.maxHulls);
}

// Nothing is copied unless the number is valid, so a refused value leaves the parameters alone.
std::string applyLimitOptions(const LimitOptions& options, Parameters& parameters) {
  const std::string& text = options.maxHulls;
  long long value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so comparing r.ptr with end refuses
  // text such as 3x. A number too large for long long is caught by r.ec.
  if (text.empty() || r.ec != std::errc() || r.ptr != end || value < 0 || value > MAX_HULL_CAP) {
    return "--max-hulls takes a whole number from 0 to " + std::to_string(MAX_HULL_CAP) + ", not '" + text + "'";
  }
  parameters.maxHulls = static_cast<uint32_t>(value);
  parameters.cover = options.cover;
  return "";
}

std::string applyPreciseVertexLimit(const std::string& text, bool given, Parameters& parameters) {
  // The text then holds the classic default, so it is ignored and the precise method's own default
  // is used.
  if (!given) {
    parameters.maxHullVertices = cd::PreciseRequest().maxHullVertices;
    parameters.cover = true;
    return "";
  }
  long long value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  // 0 passes, but 1 to MIN_HULL_VERTICES - 1 do not.
  if (text.empty() || r.ec != std::errc() || r.ptr != end || value < 0 || (value > 0 && value < MIN_HULL_VERTICES) ||
      value > MAX_HULL_VERTICES) {
    return "--max-vertices takes 0 (no corner limit) or a whole number from " + std::to_string(MIN_HULL_VERTICES) +
           " to " + std::to_string(MAX_HULL_VERTICES) + " with --method precise, not '" + text.substr(0, 64) + "'";
  }
  // Tests the flag as the user gave it, before the lines below replace it: 32 turns cover on, 0
  // turns it off.
  if (value == 0 && parameters.cover) return "--cover needs a corner limit, and --max-vertices 0 sets none";
  parameters.maxHullVertices = static_cast<uint32_t>(value);
  parameters.cover = value > 0;
  return "";
}

}  // namespace tolvex

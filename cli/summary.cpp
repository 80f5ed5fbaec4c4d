/*
 * Builds the JSON text of one run by appending to a single string, section after section in a
 * fixed order. The small helpers return fragments that carry their own commas, or an empty string
 * when their data does not apply, so an optional part drops out without leaving a stray separator.
 * The hulls, their uncovered volumes and their quality figures are parallel lists matched by index
 * and only borrowed through pointers. The hull list must be set, while the other two may be null.
 */
#include "summary.h"

#include <cmath>
#include <cstdio>

#include "json_text.h"
#include "precision.h"

namespace tolvex {
namespace {

using json::exactNumber;
using json::number;
std::string jsonString(const std::string& text) { return json::quoted(text); }

// The limits that applied, when --cover or --max-hulls was given: the corner limit,
// whether it covers, the cap and what it merged, and with --cover the volume covering
// added over the uncovered limited hulls. Nothing otherwise.
std::string limitsJson(const RunSummary& s) {
  const Parameters& p = s.parameters;
  if (!p.cover && p.maxHulls == 0) return "";
  const std::vector<Hull>& hulls = *s.hulls;
  std::string out = "  \"limits\": {\"maxVertices\": " + std::to_string(p.maxHullVertices) +
                    ", \"cover\": " + (p.cover ? "true" : "false") + ", \"maxHulls\": " + std::to_string(p.maxHulls) +
                    ", \"hullsBeforeCap\": " + std::to_string(s.hullsBeforeCap);
  // The two volume sums are comparable only when they run over the same hulls, so a list of
  // another length counts as absent and both figures become null.
  const bool covered = p.cover && s.limitedVolumes != nullptr && s.limitedVolumes->size() == hulls.size();
  if (covered) {
    double limited = 0.0;
    for (const double v : *s.limitedVolumes) limited += v;
    // Covered hulls totalling 12 over limited ones totalling 10 give a ratio of 1.2. A limited
    // total of zero gives 0 instead of a division by zero.
    out += ", \"limitedVolume\": " + number(limited) +
           ", \"coverVolumeRatio\": " + number(limited > 0.0 ? totalVolume(hulls) / limited : 0.0);
  } else {
    out += ", \"limitedVolume\": null, \"coverVolumeRatio\": null";
  }
  return out + "},\n";
}

// Per hull with --cover: the uncovered limited hull's volume.
std::string coverJson(const RunSummary& s, size_t k) {
  if (!s.parameters.cover || s.limitedVolumes == nullptr || k >= s.limitedVolumes->size()) return "";
  return ", \"limitedVolume\": " + number((*s.limitedVolumes)[k]);
}

std::string triple(double x, double y, double z) { return "[" + number(x) + ", " + number(y) + ", " + number(z) + "]"; }

// Hull k's centroid, bounds and error, as more members of its object.
std::string qualityOf(const cd::QualityFigures* quality, size_t k) {
  // The fragments start with a comma because they follow the volume inside the hull's object.
  if (quality == nullptr || k >= quality->hulls.size()) return "";
  const cd::HullFigures& f = quality->hulls[k];
  return ", \"centroid\": " + triple(f.centroid[0], f.centroid[1], f.centroid[2]) +
         ", \"bounds\": {\"low\": " + triple(f.low[0], f.low[1], f.low[2]) +
         ", \"high\": " + triple(f.high[0], f.high[1], f.high[2]) + "}, \"error\": " + number(f.error);
}

// The precise method: the hulls (by index) whose error exceeds --max-error, where
// cutting stopped early or a cap merged beyond the bound.
std::string beyondBoundJson(const RunSummary& s) {
  if (s.parameters.method != Method::PRECISE || s.quality == nullptr) return "";
  std::string list;
  for (size_t k = 0; k < s.quality->hulls.size(); ++k) {
    // An error equal to the bound is not listed, and neither is a NaN, since the comparison is
    // then false. With a bound of 1, errors of 0.5, 2 and 3 give "1, 2".
    if (!(s.quality->hulls[k].error > double(s.parameters.maxError))) continue;
    list += (list.empty() ? "" : ", ") + std::to_string(k);
  }
  // An empty list is still written for the precise method, which tells "none beyond the bound"
  // from "not applicable".
  return ", \"beyondBound\": [" + list + "]";
}

}  // namespace

// A plain sum, so space shared by overlapping hulls counts once for each of them; no hulls give 0.
double totalVolume(const std::vector<Hull>& hulls) {
  double sum = 0.0;
  for (const Hull& h : hulls) sum += h.volume;
  return sum;
}

std::string summaryJson(const RunSummary& s) {
  const std::vector<Hull>& hulls = *s.hulls;
  const Parameters& p = s.parameters;
  std::string out = "{\n";
  out += "  \"input\": {\"path\": " + jsonString(s.inputPath) + ", \"format\": " + jsonString(s.inputFormat) +
         ", \"bytes\": " + std::to_string(s.inputBytes) +
         ", \"vertices\": " + std::to_string(s.inputVertices) +
         ", \"triangles\": " + std::to_string(s.inputTriangles) + "},\n";
  out += "  \"output\": {\"path\": " + jsonString(s.outputPath) +
         ", \"format\": " + jsonString(s.outputFormat) +
         ", \"split\": " + (s.splitFolder.empty() ? std::string("null") : jsonString(s.splitFolder)) + "},\n";
  out += std::string("  \"parameters\": {\"method\": ") +
         (p.method == Method::PRECISE ? "\"precise\", \"maxError\": " + number(p.maxError) : std::string("\"classic\"")) +
         ", \"depth\": " + std::to_string(p.maxDepth) +
         ", \"concavity\": " + number(p.concavityPercent) + ", \"merge\": " + number(p.mergePercent) +
         ", \"maxVertices\": " + std::to_string(p.maxHullVertices) +
         ", \"skinWidth\": " + number(p.skinWidth) + ", \"scale\": " + exactNumber(p.scale) + "},\n";
  out += limitsJson(s);
  out += "  \"hulls\": [";
  // Summed in 64 bits, so that the counts of many hulls together do not wrap at 32.
  uint64_t vertices = 0;
  uint64_t triangles = 0;
  for (size_t k = 0; k < hulls.size(); ++k) {
    const Hull& h = hulls[k];
    // The separator goes before each hull but the first, so none trails the last one, as JSON
    // requires.
    out += k ? ",\n    " : "\n    ";
    out += "{\"name\": " + jsonString(h.name) + ", \"vertices\": " + std::to_string(h.mesh.vertexCount()) +
           ", \"triangles\": " + std::to_string(h.mesh.triangleCount()) +
           ", \"volume\": " + number(h.volume) + coverJson(s, k) + qualityOf(s.quality, k) + "}";
    vertices += h.mesh.vertexCount();
    triangles += h.mesh.triangleCount();
  }
  out += hulls.empty() ? "],\n" : "\n  ],\n";
  // With 10 hulls counted and 8 in the list, 2 are undelivered. The comparison guards the unsigned
  // subtraction, which would otherwise wrap to a huge number.
  const uint32_t undelivered = s.hullCount > hulls.size() ? s.hullCount - uint32_t(hulls.size()) : 0;
  out += "  \"totals\": {\"hulls\": " + std::to_string(hulls.size()) +
         ", \"vertices\": " + std::to_string(vertices) + ", \"triangles\": " + std::to_string(triangles) +
         ", \"volume\": " + number(totalVolume(hulls)) + ", \"undelivered\": " + std::to_string(undelivered) +
         "},\n";
  if (s.quality != nullptr) {
    const cd::QualityFigures& q = *s.quality;
    out += "  \"quality\": {\"error\": " + number(q.error) + ", \"coverage\": " + number(q.coverage) +
           ", \"volumeRatio\": " + number(q.volumeRatio) + ", \"solidVolume\": " + number(q.solidVolume) +
           ", \"diagonal\": " + number(q.diagonal) + beyondBoundJson(s) + "},\n";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
  // This member is always present and comes last, which is why every section before it can end in
  // a comma.
  out += std::string("  \"seconds\": ") + seconds + "\n}\n";
  return out;
}

}  // namespace tolvex

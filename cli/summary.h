#pragma once
// The machine-readable summary of one run (--json).

#include <cstdint>
#include <string>
#include <vector>

#include "decompose.h"
#include "mesh.h"
#include "quality.h"

namespace tolvex {

struct RunSummary {
  std::string inputPath;
  std::string inputFormat;  // lower-case extension
  uint64_t inputBytes = 0;
  uint32_t inputVertices = 0;
  uint32_t inputTriangles = 0;
  std::string outputPath;
  std::string outputFormat;
  std::string splitFolder;  // empty without --split
  Parameters parameters;
  const std::vector<Hull>* hulls = nullptr;
  uint32_t hullCount = 0;  // counted by the library, delivered or not
  const cd::QualityFigures* quality = nullptr;  // of hulls, one entry per hull
  uint32_t hullsBeforeCap = 0;                           // left after merging, before --max-hulls
  const std::vector<double>* limitedVolumes = nullptr;   // with --cover: per hull, uncovered
  double seconds = 0.0;
};

// Total volume of hulls.
double totalVolume(const std::vector<Hull>& hulls);

std::string summaryJson(const RunSummary& summary);

}  // namespace tolvex

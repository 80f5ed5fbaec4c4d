/*
 * Greedy merging over a table that holds one rank per pair of slots. The table is filled for all
 * pairs first; each round then picks the lowest finite rank, builds that pair's hull and measures
 * again only the pairs that touch the changed slot. Hulls keep their slots until the loop ends,
 * because the table is addressed by slot; compact() closes the gaps on every way out of the loop.
 */
#include "hullcap.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <utility>

#include "cd_hull.h"
#include "volume.h"
#include "workers.h"

namespace cd {

// Negative when the two overlap enough: volumes 3 and 2 with a common hull of 4 give -1, which
// merges before a pair that adds nothing.
double addedVolume(const CapHull& a, const CapHull& b, const CapHull& common) {
  return common.volume - a.volume - b.volume;
}

bool commonHull(const CapHull& a, const CapHull& b, CapHull& out) {
  std::vector<float> points(a.vertices);
  points.insert(points.end(), b.vertices.begin(), b.vertices.end());
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(points.size() / 3);
  request.points = points.data();
  HullBuilder builder;
  HullMesh mesh;
  if (builder.buildHull(request, mesh) != HULL_OK) return false;
  // Copied out first, as releaseHull takes the mesh's arrays back; a failed build leaves out
  // untouched.
  out.vertices.assign(mesh.vertices, mesh.vertices + 3 * static_cast<size_t>(mesh.vertexCount));
  out.indices.assign(mesh.indices, mesh.indices + mesh.indexCount);
  out.volume = meshVolume(mesh.vertices, mesh.faceCount, mesh.indices);
  builder.releaseHull(mesh);
  return true;
}

namespace {

constexpr double NO_MERGE = std::numeric_limits<double>::infinity();

bool lower(const MergeRank& x, const MergeRank& y) {
  if (x.cost != y.cost) return x.cost < y.cost;
  return x.tie < y.tie;
}

// Costs of the pairs (i, j), i < j, of the slots.
class PairCosts {
 public:
  explicit PairCosts(size_t n) : n_(n), costs_(n * (n - 1) / 2, MergeRank(NO_MERGE, NO_MERGE)) {}
  // Needs i < j. Rows lie end to end: with n = 4, (1, 2) is at 1 * 6 / 2 + 0 = 3 and (2, 3) at 5,
  // the last of six.
  MergeRank& at(size_t i, size_t j) { return costs_[i * (2 * n_ - i - 1) / 2 + (j - i - 1)]; }

 private:
  size_t n_;
  std::vector<MergeRank> costs_;
};

bool build(const CapHull& a, const CapHull& b, const CommonHullBuilder& common, CapHull& out) {
  return common ? common(a, b, out) : commonHull(a, b, out);
}

MergeRank measure(const CapHull& a, const CapHull& b, const MergeCost& cost, const CommonHullBuilder& builder) {
  CapHull common;
  if (!build(a, b, builder, common)) return MergeRank(NO_MERGE, NO_MERGE);
  const MergeRank c = cost(a, b, common);
  // A NaN would break the ordering in lower(), so it becomes infinity, which the search skips.
  return std::isnan(c.cost) || std::isnan(c.tie) ? MergeRank(NO_MERGE, NO_MERGE) : c;
}

}  // namespace

bool capHulls(std::vector<CapHull>& hulls, uint32_t maxHulls, const MergeCost& cost,
              const std::function<bool(float)>& progress, const CommonHullBuilder& common) {
  if (maxHulls == 0 || hulls.size() <= maxHulls) return true;
  const size_t n = hulls.size();
  const size_t merges = n - maxHulls;
  std::vector<char> alive(n, 1);
  PairCosts costs(n);

  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
  auto measurePairs = [&]() {
    // No lock is needed: hulls are only read, and each pair writes its own entry.
    parallelFor(pairs.size(), 1, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        costs.at(pairs[k].first, pairs[k].second) = measure(hulls[pairs[k].first], hulls[pairs[k].second], cost, common);
      }
    });
  };
  measurePairs();
  auto compact = [&]() {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      if (kept != i) hulls[kept] = std::move(hulls[i]);
      ++kept;
    }
    hulls.resize(kept);
  };

  for (size_t done = 0; done < merges; ++done) {
    size_t bi = n, bj = n;
    MergeRank best(NO_MERGE, NO_MERGE);
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      for (size_t j = i + 1; j < n; ++j) {
        if (!alive[j]) continue;
        const MergeRank& c = costs.at(i, j);
        if (std::isfinite(c.cost) && (bi == n || lower(c, best))) {
          best = c;
          bi = i;
          bj = j;
        }
      }
    }
    CapHull merged;
    // Built again because measure() keeps only the rank.
    if (bi == n || !build(hulls[bi], hulls[bj], common, merged)) {
      compact();
      return false;
    }
    hulls[bi] = std::move(merged);
    // Frees the storage but keeps the slot; its old table entries are skipped through alive.
    hulls[bj] = CapHull();
    alive[bj] = 0;

    pairs.clear();
    for (size_t k = 0; k < n; ++k) {
      if (!alive[k] || k == bi) continue;
      pairs.emplace_back(std::min(k, bi), std::max(k, bi));
    }
    measurePairs();
    if (progress && !progress(static_cast<float>(done + 1) / static_cast<float>(merges))) {
      compact();
      return false;
    }
  }
  compact();
  return true;
}

}  // namespace cd

#include "precise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "boxfit.h"
#include "cd_hull.h"
#include "coveredshape.h"
#include "hullerror.h"
#include "piececut.h"
#include "preciseframe.h"
#include "preciselimits.h"
#include "preciseshape.h"
#include "solidgrid.h"
#include "solidparts.h"
#include "surfacesample.h"
#include "volume.h"
#include "workers.h"

namespace cd {

namespace {

constexpr uint32_t MOST_THREADS = 256;
constexpr float MOST_COORDINATE = 1e9f;
// Offsets tried first along each direction, as fractions of the piece's extent; the
// best directions are then tried again half a step to either side of their best.
constexpr double FIRST_OFFSETS[] = {0.25, 0.5, 0.75};
constexpr double REFINE_STEP = 0.125;
constexpr size_t REFINED_DIRECTIONS = 2;
// A piece with more points than this whose hull from an even subset of them already
// errs well beyond the bound is cut without its full hull ever being built: the
// builder's time grows faster than the points.
constexpr uint32_t LARGE_PIECE = 8192;
constexpr uint32_t LARGE_PIECE_SUBSET = 4096;
constexpr double CLEARLY_BEYOND = 1.5;
// Cutting stops when the pieces still to cut hold this many times the input's
// triangles: a cut divides the triangles that cross it, and in a soup of long
// triangles nearly all of them cross every cut, so the work would double with each
// level. The pieces then keep the hulls they have.
constexpr double MOST_TRIANGLES_SHARE = 4.0;
constexpr double MOST_TRIANGLES_FLOOR = 200000.0;  // small meshes cut freely
// A side of a cut with more connected parts than this (a soup of separate triangles)
// stays one piece: hulls for each of its parts, and every pair of them to merge, would
// cost more than the parts are worth.
constexpr size_t MOST_PARTS = 64;
// A plane this close to a vertex (a share of the piece's extent) is moved off it.
constexpr double PLANE_SHIFT = 1e-4;
// A part with more points than this has the hull of an even subset of them measured
// while planes are compared; the chosen cut's parts get their full hulls.
constexpr uint32_t CANDIDATE_POINTS = 768;
// Directions closer than this (|cosine|) to one already tried are skipped.
constexpr double SAME_DIRECTION = 0.995;
// Merge candidates: boxes apart by more than this share of the diagonal never merge.
constexpr double MERGE_REACH = 0.01;
// The cheapest merges whose covering hulls are built together, ahead of need. A fixed
// number, not the thread count, so the work done never depends on the machine.
constexpr size_t MERGES_JUDGED_AHEAD = 16;
// Covering hulls of waiting pairs judged on free threads while the merging goes on.
constexpr size_t COVERINGS_UNDER_WAY = 6;
// Merge errors below this share of the bound are not told apart: only the bound counts.
constexpr double MERGE_ERROR_FLOOR = 0.5;
// Cells of the solid grid along the longest side of the input's box: fine enough to
// see the shell a hull has outside the solid, coarse enough to build in a few hundred
// thousand winding numbers.
constexpr uint32_t GRID_CELLS = 128;
// A piece whose hull meets the bound is still cut when the best cut leaves this share
// of the solid's volume less outside the solid: more than a merge may add by default,
// so the merging does not undo it, and few enough to leave the shallow hollows of a
// scan, which only many hulls would follow.
constexpr double TIGHTEN_SAVING = 0.003;

// The method keeps its sampled errors this far under the bound: the true largest
// distance lies between samples, up to half a spacing beyond the largest found.
constexpr double AIM = 0.9;

const char* const STAGE_SPLITTING = "splitting";
const char* const STAGE_MERGING = "merging";
const char* const STAGE_BUILDING = "building hulls";

double measure(const SolidReference& solid, const Shape& shape, const ErrorSampling& sampling, double floor) {
  return hullError(solid, shape.vertices.data(), shape.indices.data(), static_cast<uint32_t>(shape.indices.size() / 3),
                   sampling, floor);
}

// The hull of a large piece from an even subset of its points, when that hull already
// errs clearly beyond the bound; false when the full hull is needed to tell.
bool roughHullBeyond(const SolidReference& solid, const MeshPiece& mesh, const ErrorSampling& sampling,
                     double bound, Shape& out) {
  const uint32_t n = mesh.vertexCount();
  if (n <= LARGE_PIECE) return false;
  std::vector<float> subset(3 * size_t(LARGE_PIECE_SUBSET));
  for (uint32_t j = 0; j < LARGE_PIECE_SUBSET; ++j) {
    const size_t i = size_t(j) * n / LARGE_PIECE_SUBSET;
    std::copy(&mesh.vertices[3 * i], &mesh.vertices[3 * i] + 3, &subset[3 * size_t(j)]);
  }
  if (!buildShape(subset.data(), LARGE_PIECE_SUBSET, out, FLAT_THICKNESS, buildPointHullOf)) return false;
  out.error = measure(solid, out, sampling, bound);
  return out.error > CLEARLY_BEYOND * bound;
}

void appendPiece(MeshPiece& to, const MeshPiece& from) {
  const uint32_t base = to.vertexCount();
  to.vertices.insert(to.vertices.end(), from.vertices.begin(), from.vertices.end());
  for (const uint32_t i : from.indices) to.indices.push_back(base + i);
}

// Parts beyond MOST_PARTS: each side's parts joined into one piece.
void limitParts(std::vector<MeshPiece>& parts, uint32_t& frontParts) {
  if (parts.size() <= MOST_PARTS) return;
  std::vector<MeshPiece> joined;
  const size_t sides[3] = {0, frontParts, parts.size()};
  for (int side = 0; side < 2; ++side) {
    if (sides[side] == sides[side + 1]) continue;
    MeshPiece piece;
    for (size_t k = sides[side]; k < sides[side + 1]; ++k) appendPiece(piece, parts[k]);
    joined.push_back(std::move(piece));
  }
  frontParts = frontParts > 0 ? 1 : 0;
  parts.swap(joined);
}

double boxDiagonal(const Vec3& low, const Vec3& high) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = double(high.data()[a]) - double(low.data()[a]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

bool boxesNear(const Shape& a, const Shape& b, double reach) {
  for (int k = 0; k < 3; ++k) {
    if (double(a.low.data()[k]) > double(b.high.data()[k]) + reach ||
        double(b.low.data()[k]) > double(a.high.data()[k]) + reach)
      return false;
  }
  return true;
}

// The request's mesh with vertices at the same position made one, triangles whose
// corners collapse dropped.
MeshPiece weldedInput(const PreciseRequest& request) {
  MeshPiece mesh;
  struct Key {
    uint32_t bits[3];
    bool operator==(const Key& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
      return size_t(h);
    }
  };
  std::unordered_map<Key, uint32_t, KeyHash> seen;
  seen.reserve(request.vertexCount);
  std::vector<uint32_t> remap(request.vertexCount);
  for (uint32_t v = 0; v < request.vertexCount; ++v) {
    Key key;
    for (int a = 0; a < 3; ++a) {
      // +0 and -0 are one position.
      const float c = request.vertices[3 * size_t(v) + a] + 0.0f;
      std::memcpy(&key.bits[a], &c, 4);
    }
    const auto found = seen.emplace(key, mesh.vertexCount());
    if (found.second) mesh.vertices.insert(mesh.vertices.end(), request.vertices + 3 * size_t(v), request.vertices + 3 * size_t(v) + 3);
    remap[v] = found.first->second;
  }
  for (uint32_t t = 0; t < request.triangleCount; ++t) {
    const uint32_t a = remap[request.indices[3 * size_t(t)]];
    const uint32_t b = remap[request.indices[3 * size_t(t) + 1]];
    const uint32_t c = remap[request.indices[3 * size_t(t) + 2]];
    if (a == b || b == c || a == c) continue;
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
  }
  return mesh;
}

bool isReadable(const PreciseRequest& request) {
  if (request.vertexCount != 0 && request.vertices == nullptr) return false;
  if (request.triangleCount != 0 && request.indices == nullptr) return false;
  for (size_t i = 0; i < 3 * size_t(request.vertexCount); ++i) {
    const float c = request.vertices[i];
    if (!std::isfinite(c) || std::fabs(c) > MOST_COORDINATE) return false;
  }
  for (size_t i = 0; i < 3 * size_t(request.triangleCount); ++i) {
    if (request.indices[i] >= request.vertexCount) return false;
  }
  return true;
}

void addDirection(std::vector<std::array<double, 3>>& directions, double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (!(length > 0.0) || !std::isfinite(length)) return;
  const std::array<double, 3> d = {x / length, y / length, z / length};
  for (const auto& e : directions) {
    if (std::fabs(d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) > SAME_DIRECTION) return;
  }
  directions.push_back(d);
}

// The directions to cut a piece across: the axes, the least-volume box of its hull
// and its principal directions, each with the piece's extent along it.
struct CutDirections {
  std::vector<std::array<double, 3>> normals;
  std::vector<double> low;
  std::vector<double> high;

  CutPlane plane(size_t d, double fraction) const {
    CutPlane p;
    for (int a = 0; a < 3; ++a) p.normal[a] = normals[d][a];
    p.offset = low[d] + (high[d] - low[d]) * fraction;
    return p;
  }
};

void cutDirections(const Shape& hull, const MeshPiece& mesh, CutDirections& out) {
  std::vector<std::array<double, 3>> directions;
  addDirection(directions, 1, 0, 0);
  addDirection(directions, 0, 1, 0);
  addDirection(directions, 0, 0, 1);
  const uint32_t hullPoints = static_cast<uint32_t>(hull.vertices.size() / 3);
  if (hullPoints > 0) {
    float sides[3];
    BoxFrame frame;
    fitOrientedBox(hullPoints, hull.vertices.data(), 12, sides, frame);
    for (int r = 0; r < 3; ++r) {
      const Vec3 axis = frame.row(r);
      addDirection(directions, axis.x, axis.y, axis.z);
    }
  }
  const uint32_t n = mesh.vertexCount();
  if (n > 0) {
    double mean[3], axes[3][3];
    principalAxes(mesh.vertices.data(), n, mean, axes, nullptr);
    for (int r = 0; r < 3; ++r) addDirection(directions, axes[r][0], axes[r][1], axes[r][2]);
  }
  out = CutDirections();
  for (const auto& d : directions) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (uint32_t v = 0; v < n; ++v) {
      const float* p = &mesh.vertices[3 * size_t(v)];
      const double s = d[0] * p[0] + d[1] * p[1] + d[2] * p[2];
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    }
    if (!(hi > lo)) continue;
    out.normals.push_back(d);
    out.low.push_back(lo);
    out.high.push_back(hi);
  }
}

// A piece of the recursion with its hull.
struct Piece {
  MeshPiece mesh;
  Shape hull;
  uint32_t depth = 0;
  double area = 0.0;
  std::vector<HalfSpace> region;  // the sides of the cuts that made it
  double outside = -1.0;  // its hull's volume outside the solid, measured when within the bound
  bool tightening = false;  // within the bound, cut only for a cut that saves enough outside
  // Found beside the hull's judging, where the other pieces' work fills the threads;
  // the level's loop would wait on the slowest piece's box fit alone.
  CutDirections directions;
  bool haveDirections = false;
  // Set when the piece settles: hull holds all its points, and heldBeyond says that
  // this hull, as delivered, errs enough to cut the piece after all.
  bool held = false;
  bool heldBeyond = false;

  void findDirections() {
    cutDirections(hull, mesh, directions);
    haveDirections = true;
  }
};

// One plane tried on a piece and the hulls of the parts it leaves.
struct Candidate {
  size_t piece = 0;
  size_t direction = 0;
  double fraction = 0.0;
  CutPlane plane;
  bool valid = false;
  double error = 0.0;  // the worst part's, at least the bound
  double volume = 0.0;
  double outside = 0.0;  // of the parts' hulls together, beyond the solid
  std::vector<Shape> hulls;
};

struct Run {
  const SolidReference& solid;
  double bound;  // fraction of the diagonal
  uint32_t maxDepth;
  ErrorSampling sampling;
  DecompositionListener* listener;
  // Coarser, for comparing planes: the chosen cut's parts are measured again.
  ErrorSampling candidateSampling = {0.01, 64, 256};
  // Denser, for the hull of a merge about to be made.
  ErrorSampling checkSampling = {0.0025, 512, 8192};
  const SolidGrid* grid = nullptr;
  double mergeOutside = 0.0;  // the volume outside the solid that a merge may add
  // Whether parts that the solid joins stay one. Not in a soup of many separate
  // shells: there the winding number's inside runs along the shells' backs, and
  // joining them would make pieces that no plane divides well.
  bool joinParts = true;
  bool cancelled = false;
  uint32_t maxVertices = 0;  // the covering corner limit; 0: none
  double tightenSaving = 0.0;  // the volume outside the solid a tightening cut must save

  double outsideOf(const Shape& s) const {
    return grid->outsideVolume(s.vertices.data(), s.indices.data(), static_cast<uint32_t>(s.indices.size() / 3));
  }

  bool report(const char* stage, float fraction) {
    if (cancelled) return false;
    if (!listener->reportProgress(stage, fraction)) cancelled = true;
    return !cancelled;
  }

  // The hulls of the parts that plane leaves of the piece; invalid when it leaves one
  // side empty or a hull cannot be built.
  void evaluate(const MeshPiece& mesh, const PieceEdges& edges, Candidate& c) const {
    std::vector<MeshPiece> parts;
    uint32_t frontParts = 0;
    cutPiece(mesh, edges, c.plane, false, parts, frontParts);
    limitParts(parts, frontParts);
    c.valid = frontParts > 0 && frontParts < parts.size();
    if (!c.valid) return;
    c.hulls.resize(parts.size());
    c.error = bound;
    c.volume = 0.0;
    c.outside = 0.0;
    for (size_t k = 0; k < parts.size(); ++k) {
      Shape& s = c.hulls[k];
      std::vector<float>& points = parts[k].vertices;
      const uint32_t n = parts[k].vertexCount();
      if (n > CANDIDATE_POINTS) {
        std::vector<float> subset(3 * size_t(CANDIDATE_POINTS));
        for (uint32_t j = 0; j < CANDIDATE_POINTS; ++j) {
          const size_t i = size_t(j) * n / CANDIDATE_POINTS;
          std::copy(&points[3 * i], &points[3 * i] + 3, &subset[3 * size_t(j)]);
        }
        points.swap(subset);
      }
      if (!buildShape(points.data(), static_cast<uint32_t>(points.size() / 3), s, FLAT_THICKNESS, buildPointHullOf)) {
        c.valid = false;
        c.hulls.clear();
        return;
      }
      std::vector<float>().swap(parts[k].vertices);
      s.error = measure(solid, s, candidateSampling, bound);
      c.error = std::max(c.error, s.error);
      c.volume += s.volume;
      c.outside += outsideOf(s);
    }
  }

  // The hull's error at the full sampling, unless the coarse sampling already finds a
  // point beyond the bound: any sample outside is a true lower bound on the error, so
  // such a hull fails the bound at every sampling.
  double judge(const Shape& hull, double floor) const {
    const double coarse = measure(solid, hull, candidateSampling, bound);
    if (coarse > bound) return coarse;
    return measure(solid, hull, sampling, floor);
  }

  // The error of the hull that will be delivered in place of this one, into
  // hull.error: beyond the corner limit its covering hull's (kept with the hull), which
  // is returned; infinite when no covering hull can be built, so the piece is cut
  // further and the merge is not made.
  const Shape& judgeDelivered(Shape& hull, double floor) const {
    hull.error = judge(hull, floor);
    if (hull.error > bound || !beyondCornerLimit(hull, maxVertices)) return hull;
    const Shape& delivered = deliveredShape(hull, maxVertices);
    hull.error = &delivered == &hull ? std::numeric_limits<double>::infinity() : judge(delivered, floor);
    return delivered;
  }

  // The hull's error at the dense sampling meets the bound. Its samples lie closer
  // together, so less of the bound is kept back for what lies between them.
  bool passesCheck(const Shape& hull, double floor) const {
    const double area = surfaceArea(hull.vertices.data(), hull.indices.data(), static_cast<uint32_t>(hull.indices.size() / 3));
    const uint32_t samples = hullSampleCount(area, solid.diagonal(), checkSampling);
    const double spacing = std::sqrt(area / double(samples)) / solid.diagonal();
    const double limit = std::max(bound, bound / AIM - 0.5 * spacing);
    // Only whether it exceeds the limit counts: samples within it are not told apart.
    return !(measure(solid, hull, checkSampling, std::max(floor, limit)) > limit);
  }

  // Whether a piece with this hull is cut further; reach is the hull delivered for it.
  bool needsCut(const Shape& hull, uint32_t depth, const Shape& reach) const {
    if (!(hull.error > bound) || depth >= maxDepth) return false;
    // A hull reaches no farther from its piece than its own box diagonal.
    return boxDiagonal(reach.low, reach.high) > bound * solid.diagonal();
  }
  bool needsCut(const Shape& hull, uint32_t depth) const { return needsCut(hull, depth, hull); }

  // Whether a piece within the bound is tried for a cut that leaves less outside the
  // solid: only one whose hull has more outside than a cut must save.
  bool wantsTightening(const Piece& piece) const { return piece.depth < maxDepth && piece.outside > tightenSaving; }

  // Whether the piece goes on to the next level, to be cut or tightened.
  bool cutsFurther(const Piece& piece) const { return needsCut(piece.hull, piece.depth) || wantsTightening(piece); }

  // A settled piece's hull is made to hold every point of the piece (pieces that are
  // cut further never need it, which spares the large ones), judged as delivered.
  // Done where the piece's own hull was judged, so that the covering hulls this takes
  // are built beside the other pieces' work rather than in a loop of their own.
  void holdAll(Piece& piece) const {
    piece.held = true;
    Shape around;
    if (!shapeAround(piece.mesh.vertices.data(), piece.mesh.vertexCount(), around)) return;
    const Shape& delivered = judgeDelivered(around, bound);
    piece.heldBeyond = needsCut(around, piece.depth, delivered);
    piece.hull = std::move(around);
    if (piece.heldBeyond) piece.findDirections();
  }

  // A new piece's area and hull, judged, with the hull's volume outside the solid when
  // it meets the bound (if measureOutside), and what the next level needs of it: its
  // cut directions when it goes on, else its hull around all its points. False when no
  // hull of it can be built.
  bool start(Piece& piece, bool measureOutside) const {
    const MeshPiece& mesh = piece.mesh;
    piece.area = surfaceArea(mesh.vertices.data(), mesh.indices.data(), mesh.triangleCount());
    if (!roughHullBeyond(solid, mesh, sampling, bound, piece.hull)) {
      if (!buildShape(mesh.vertices.data(), mesh.vertexCount(), piece.hull, FLAT_THICKNESS, buildPointHullOf)) return false;
      piece.hull.error = judge(piece.hull, bound);
      if (measureOutside && !needsCut(piece.hull, piece.depth)) piece.outside = outsideOf(piece.hull);
    }
    if (cutsFurther(piece)) {
      piece.findDirections();
    } else {
      holdAll(piece);
    }
    return true;
  }
};

// The cut whose hulls err least (errors within the bound count as equal), then whose
// hulls have the least volume outside the solid: what the hulls lose of the solid's
// shape, overlap costing nothing. The error comes first: a cut that trims the volume
// but leaves the error can take a piece down to the depth limit still erring.
bool better(const Candidate& a, const Candidate& b) {
  if (a.error != b.error) return a.error < b.error;
  if (a.outside != b.outside) return a.outside < b.outside;
  return a.volume < b.volume;
}

// The recursion, level by level: every candidate plane of every piece of a level is
// evaluated in one parallel loop, and the choices are made in piece order.
void splitPieces(Run& run, std::vector<Piece> active, double totalArea, std::vector<Shape>& leaves) {
  double settled = 0.0;
  std::vector<Piece> settling;
  float shown = 0.0f;
  bool spent = false;
  size_t inputTriangles = 0;
  for (const Piece& piece : active) inputTriangles += piece.mesh.triangleCount();
  auto settle = [&](Piece& piece) {
    settled += piece.area;
    settling.push_back(std::move(piece));
  };
  // The settled pieces' hulls made to hold all their points (Run::holdAll), where
  // that was not done yet. When such a hull errs beyond the bound the piece is cut
  // after all: the pieces returned.
  auto flush = [&]() {
    std::vector<uint8_t> reopen(settling.size(), 0);
    parallelFor(settling.size(), 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        Piece& piece = settling[i];
        if (!piece.held) run.holdAll(piece);
        reopen[i] = !spent && piece.heldBeyond ? 1 : 0;
      }
    });
    std::vector<Piece> reopened;
    for (size_t i = 0; i < settling.size(); ++i) {
      if (reopen[i]) {
        settled -= settling[i].area;
        settling[i].tightening = false;
        settling[i].held = false;
        reopened.push_back(std::move(settling[i]));
      } else {
        leaves.push_back(std::move(settling[i].hull));
      }
    }
    settling.clear();
    return reopened;
  };
  {
    std::vector<Piece> next;
    for (Piece& piece : active) {
      if (run.needsCut(piece.hull, piece.depth)) {
        next.push_back(std::move(piece));
      } else if (run.wantsTightening(piece)) {
        piece.tightening = true;
        next.push_back(std::move(piece));
      } else {
        settle(piece);
      }
    }
    active.swap(next);
  }
  for (;;) {
    for (Piece& piece : flush()) active.push_back(std::move(piece));
    if (active.empty()) break;
    size_t triangles = 0;
    for (const Piece& piece : active) triangles += piece.mesh.triangleCount();
    if (double(triangles) > MOST_TRIANGLES_SHARE * double(inputTriangles) + MOST_TRIANGLES_FLOOR) {
      spent = true;
      for (Piece& piece : active) settle(piece);
      active.clear();
      continue;
    }
    // A piece taken back from settling could lower the share: the display never goes back.
    shown = std::max(shown, static_cast<float>(std::min(1.0, settled / totalArea)));
    if (!run.report(STAGE_SPLITTING, shown)) return;
    std::vector<PieceEdges> edges(active.size());
    parallelFor(active.size(), 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        findEdges(active[i].mesh, edges[i]);
        if (!active[i].haveDirections) active[i].findDirections();
      }
    });
    auto directionsOf = [&](size_t i) -> const CutDirections& { return active[i].directions; };
    auto evaluateAll = [&](std::vector<Candidate>& candidates) {
      parallelFor(candidates.size(), 1, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
          Candidate& c = candidates[k];
          run.evaluate(active[c.piece].mesh, edges[c.piece], c);
        }
      });
    };
    // A plane through vertices (a face of a CAD part or a voxel shape lying in it)
    // would put that face on one side by the rounding of its corners alone; it is
    // tried a little to either side instead, which keeps the face with the part it
    // closes.
    auto addCandidates = [&](std::vector<Candidate>& list, size_t piece, size_t d, double fraction) {
      Candidate c;
      c.piece = piece;
      c.direction = d;
      c.fraction = fraction;
      const CutDirections& dirs = directionsOf(piece);
      c.plane = dirs.plane(d, fraction);
      const double shift = PLANE_SHIFT * (dirs.high[d] - dirs.low[d]);
      const MeshPiece& mesh = active[piece].mesh;
      bool touches = false;
      for (uint32_t v = 0; v < mesh.vertexCount() && !touches; ++v) {
        const float* p = &mesh.vertices[3 * size_t(v)];
        const double s = c.plane.normal[0] * p[0] + c.plane.normal[1] * p[1] + c.plane.normal[2] * p[2];
        touches = std::fabs(s - c.plane.offset) <= shift;
      }
      if (!touches) {
        list.push_back(c);
        return;
      }
      for (const double side : {-1.0, 1.0}) {
        Candidate shifted = c;
        shifted.plane.offset += side * 2.0 * shift;
        list.push_back(shifted);
      }
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < active.size(); ++i) {
      for (size_t d = 0; d < directionsOf(i).normals.size(); ++d) {
        for (const double f : FIRST_OFFSETS) addCandidates(candidates, i, d, f);
      }
    }
    evaluateAll(candidates);
    // The best first try of each direction; the best directions are tried again
    // around it.
    std::vector<Candidate> refined;
    {
      size_t k = 0;
      for (size_t i = 0; i < active.size(); ++i) {
        std::vector<const Candidate*> perDirection(directionsOf(i).normals.size(), nullptr);
        for (; k < candidates.size() && candidates[k].piece == i; ++k) {
          const Candidate& c = candidates[k];
          if (!c.valid) continue;
          const Candidate*& b = perDirection[c.direction];
          if (b == nullptr || better(c, *b)) b = &c;
        }
        std::vector<const Candidate*> ranked;
        for (const Candidate* c : perDirection) {
          if (c != nullptr) ranked.push_back(c);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate* x, const Candidate* y) { return better(*x, *y); });
        for (size_t r = 0; r < ranked.size() && r < REFINED_DIRECTIONS; ++r) {
          for (const double step : {-REFINE_STEP, REFINE_STEP}) {
            addCandidates(refined, i, ranked[r]->direction, ranked[r]->fraction + step);
          }
        }
      }
    }
    evaluateAll(refined);
    std::vector<Candidate*> best(active.size(), nullptr);
    for (std::vector<Candidate>* list : {&candidates, &refined}) {
      for (Candidate& c : *list) {
        if (!c.valid) continue;
        Candidate*& b = best[c.piece];
        if (b == nullptr || better(c, *b)) b = &c;
      }
    }
    // A piece within the bound keeps its hull unless the cut keeps its parts within it
    // and saves enough outside; the parts' hulls are of point subsets, as for every
    // candidate.
    for (size_t i = 0; i < active.size(); ++i) {
      if (!active[i].tightening || best[i] == nullptr) continue;
      if (best[i]->error > run.bound || active[i].outside - best[i]->outside < run.tightenSaving) best[i] = nullptr;
    }
    std::vector<std::vector<MeshPiece>> children(active.size());
    std::vector<uint32_t> childrenInFront(active.size(), 0);
    parallelFor(active.size(), 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        if (best[i] == nullptr) continue;
        uint32_t& frontParts = childrenInFront[i];
        cutPiece(active[i].mesh, edges[i], best[i]->plane, true, children[i], frontParts);
        if (run.joinParts) joinThroughSolid(*run.grid, active[i].region, best[i]->plane, children[i], frontParts);
        limitParts(children[i], frontParts);
      }
    });
    std::vector<Piece> next;
    std::vector<Piece> made;
    std::vector<uint8_t> unsplit(active.size(), 0);
    for (size_t i = 0; i < active.size(); ++i) {
      if (best[i] == nullptr) {
        unsplit[i] = 1;
        continue;
      }
      for (size_t k = 0; k < children[i].size(); ++k) {
        Piece child;
        child.mesh = std::move(children[i][k]);
        child.depth = active[i].depth + 1;
        child.region = active[i].region;
        HalfSpace side;
        side.plane = best[i]->plane;
        side.front = k < childrenInFront[i];
        child.region.push_back(side);
        made.push_back(std::move(child));
      }
    }
    candidates.clear();
    refined.clear();
    parallelFor(made.size(), 1, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        run.start(made[k], !spent);
      }
    });
    for (size_t i = 0; i < active.size(); ++i) {
      // No plane divides it: it stays whole.
      if (unsplit[i]) settle(active[i]);
    }
    for (Piece& child : made) {
      if (child.hull.vertices.empty()) continue;
      if (run.needsCut(child.hull, child.depth)) {
        next.push_back(std::move(child));
      } else if (run.wantsTightening(child)) {
        child.tightening = true;
        next.push_back(std::move(child));
      } else {
        settle(child);
      }
    }
    active.swap(next);
  }
  run.report(STAGE_SPLITTING, 1.0f);
}

// A covering hull judged on a free thread before its pair needs it: on a copy of the
// pair's common hull, which moves about with the pair list.
struct JudgedAhead {
  Shape hull;
  std::unique_ptr<SideTask> task;
};

// A pair of hulls and their common hull.
struct MergePair {
  uint32_t a = 0;
  uint32_t b = 0;
  bool valid = false;
  double added = 0.0;  // its volume outside the solid beyond the two hulls'
  double cost = 0.0;   // the common hull's error, at least the floor
  bool judged = false; // hull.error is the delivered hull's, or will be when ahead is done
  Shape hull;
  std::shared_ptr<JudgedAhead> ahead;  // the judging under way, if any
};

bool cheaper(const MergePair& x, const MergePair& y) {
  if (x.added != y.added) return x.added < y.added;
  if (x.cost != y.cost) return x.cost < y.cost;
  if (x.a != y.a) return x.a < y.a;
  return x.b < y.b;
}

void mergeHulls(Run& run, std::vector<Shape>& hulls) {
  const double reach = MERGE_REACH * run.solid.diagonal();
  const double floor = MERGE_ERROR_FLOOR * run.bound;
  std::vector<bool> alive(hulls.size(), true);
  const size_t most = hulls.size() > 1 ? hulls.size() - 1 : 1;
  size_t merges = 0;
  if (!run.report(STAGE_MERGING, 0.0f)) return;

  // The pairs' common hulls, and beside them the extra task when there is one.
  auto evaluate = [&](std::vector<MergePair>& pairs, const std::function<void()>& extra) {
    parallelFor(pairs.size() + (extra ? 1 : 0), 1, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        if (k == pairs.size()) {
          extra();
          continue;
        }
        MergePair& p = pairs[k];
        const Shape& x = hulls[p.a];
        const Shape& y = hulls[p.b];
        std::vector<float> points(x.vertices);
        points.insert(points.end(), y.vertices.begin(), y.vertices.end());
        if (!shapeAround(points.data(), static_cast<uint32_t>(points.size() / 3), p.hull)) continue;
        p.hull.error = run.judge(p.hull, floor);
        if (p.hull.error > run.bound) {
          p.hull = Shape();
          continue;
        }
        // Overlap costs nothing, the volume outside the solid is what a merge loses:
        // the common hull's outside beyond the two hulls' together.
        SolidGrid::Hull gx;
        SolidGrid::Hull gy;
        gx.set(x.vertices.data(), x.indices.data(), static_cast<uint32_t>(x.indices.size() / 3));
        gy.set(y.vertices.data(), y.indices.data(), static_cast<uint32_t>(y.indices.size() / 3));
        const SolidGrid::Hull* both[2] = {&gx, &gy};
        p.added = run.outsideOf(p.hull) - run.grid->outsideVolume(both, 2);
        if (p.added > run.mergeOutside) {
          p.hull = Shape();
          continue;
        }
        p.valid = true;
        p.cost = std::max(p.hull.error, floor);
      }
    });
  };

  std::vector<MergePair> pairs;
  for (uint32_t i = 0; i < hulls.size(); ++i) {
    for (uint32_t j = i + 1; j < hulls.size(); ++j) {
      if (!boxesNear(hulls[i], hulls[j], reach)) continue;
      MergePair p;
      p.a = i;
      p.b = j;
      pairs.push_back(std::move(p));
    }
  }
  evaluate(pairs, nullptr);
  // Judging ahead: of the cheapest waiting pairs that need a covering hull, a few have
  // theirs built by free threads, so that the round that reaches one does not wait for
  // it alone. When the pair is needed its judging is waited for, so the merges are
  // those of judging each in turn. The judgings of pairs that die are left to finish
  // (a started one cannot be stopped) and dropped at the end.
  std::vector<std::shared_ptr<JudgedAhead>> dropped;
  size_t underWay = 0;
  auto collect = [&](MergePair& p) {
    if (!p.ahead) return;
    p.ahead->task->wait();
    p.hull = std::move(p.ahead->hull);
    p.ahead.reset();
    --underWay;
  };
  auto drop = [&](MergePair& p) {
    if (!p.ahead) return;
    p.ahead->task->cancel();
    dropped.push_back(std::move(p.ahead));
    --underWay;
  };
  auto judgeAhead = [&] {
    if (underWay >= COVERINGS_UNDER_WAY) return;
    std::vector<MergePair*> waiting;
    for (MergePair& p : pairs) {
      if (!p.valid || p.judged || !alive[p.a] || !alive[p.b] || !beyondCornerLimit(p.hull, run.maxVertices)) continue;
      waiting.push_back(&p);
    }
    const size_t started = std::min(waiting.size(), COVERINGS_UNDER_WAY - underWay);
    std::partial_sort(waiting.begin(), waiting.begin() + started, waiting.end(),
                      [](const MergePair* x, const MergePair* y) { return cheaper(*x, *y); });
    for (size_t k = 0; k < started; ++k) {
      MergePair& p = *waiting[k];
      p.judged = true;
      auto ahead = std::make_shared<JudgedAhead>();
      ahead->hull = p.hull;
      JudgedAhead* raw = ahead.get();
      ahead->task = std::make_unique<SideTask>([&run, raw, floor] { run.judgeDelivered(raw->hull, floor); });
      p.ahead = std::move(ahead);
      ++underWay;
    }
  };
  for (;;) {
    // The cheapest pairs in cost order. Those beyond the corner limit have their
    // covering hulls built and judged together, ahead of need: the first in order that
    // passes merges, as it would if they were judged one at a time. Only the pairs
    // before the first one known to pass can change the choice: those after it wait,
    // and may never be needed.
    std::vector<MergePair*> order;
    for (MergePair& p : pairs) {
      if (p.valid && alive[p.a] && alive[p.b]) order.push_back(&p);
    }
    if (order.empty()) break;
    const size_t ahead = std::min(order.size(), MERGES_JUDGED_AHEAD);
    std::partial_sort(order.begin(), order.begin() + ahead, order.end(),
                      [](const MergePair* x, const MergePair* y) { return cheaper(*x, *y); });
    std::vector<MergePair*> unjudged;
    for (size_t k = 0; k < ahead; ++k) {
      MergePair& p = *order[k];
      collect(p);
      if (!p.judged) {
        p.judged = true;
        if (beyondCornerLimit(p.hull, run.maxVertices)) {
          unjudged.push_back(&p);
          continue;
        }
      }
      if (!(p.hull.error > run.bound)) break;
    }
    parallelFor(unjudged.size(), 1, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) run.judgeDelivered(unjudged[k]->hull, floor);
    });
    MergePair* best = nullptr;
    for (size_t k = 0; k < ahead && best == nullptr; ++k) {
      if (order[k]->hull.error > run.bound) {
        order[k]->valid = false;
        order[k]->hull = Shape();
      } else {
        best = order[k];
      }
    }
    if (best == nullptr) continue;
    const uint32_t a = best->a;
    const uint32_t b = best->b;
    alive[a] = false;
    alive[b] = false;
    judgeAhead();  // of pairs that outlive this merge
    const uint32_t merged = static_cast<uint32_t>(hulls.size());
    std::vector<MergePair> fresh;
    for (uint32_t i = 0; i < merged; ++i) {
      if (!alive[i] || !boxesNear(hulls[i], best->hull, reach)) continue;
      MergePair p;
      p.a = i;
      p.b = merged;
      fresh.push_back(std::move(p));
    }
    hulls.push_back(std::move(best->hull));
    alive.push_back(true);
    // A merged hull is large, where the sampling is sparse: it is checked again
    // densely, beside the pairs it would make (which are dropped when it fails).
    bool passes = true;
    evaluate(fresh, [&] { passes = run.passesCheck(deliveredShape(hulls[merged], run.maxVertices), floor); });
    if (!passes) {
      hulls.pop_back();
      alive.pop_back();
      alive[a] = true;
      alive[b] = true;
      best->valid = false;
      continue;
    }
    std::vector<MergePair> kept;
    for (MergePair& p : pairs) {
      if (p.valid && alive[p.a] && alive[p.b]) {
        kept.push_back(std::move(p));
      } else {
        drop(p);
      }
    }
    pairs.swap(kept);
    for (MergePair& p : fresh) {
      if (p.valid) pairs.push_back(std::move(p));
    }
    ++merges;
    if (!run.report(STAGE_MERGING, static_cast<float>(std::min<size_t>(merges, most)) / static_cast<float>(most))) {
      for (MergePair& p : pairs) drop(p);
      return;
    }
  }
  for (MergePair& p : pairs) drop(p);
  for (const auto& d : dropped) d->task->wait();
  std::vector<Shape> left;
  for (size_t i = 0; i < hulls.size(); ++i) {
    if (alive[i]) left.push_back(std::move(hulls[i]));
  }
  hulls.swap(left);
  run.report(STAGE_MERGING, 1.0f);
}

// The hulls that cutting left beyond the bound, where it stopped at the depth, the
// triangle budget or a piece too small to cut: each measured again in full, as
// delivered.
uint32_t beyondBound(Run& run, float maxError, std::vector<Shape>& hulls) {
  std::vector<uint8_t> beyond(hulls.size(), 0);
  parallelFor(hulls.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!(hulls[i].error > run.bound)) continue;
      beyond[i] = measure(run.solid, deliveredShape(hulls[i], run.maxVertices), run.sampling, 0.0) > double(maxError);
    }
  });
  return static_cast<uint32_t>(std::count(beyond.begin(), beyond.end(), uint8_t(1)));
}

uint32_t runPrecise(const PreciseRequest& request, LimitReport* report) {
  const MeshPiece input = weldedInput(request);
  if (input.triangleCount() == 0) return 0;
  SolidReference solid;
  solid.build(input.vertices.data(), input.vertexCount(), input.indices.data(), input.triangleCount());
  if (!(solid.diagonal() > 0.0) || !std::isfinite(solid.diagonal())) return 0;

  Run run{solid, AIM * double(request.maxError), request.maxDepth, ErrorSampling(), request.listener};
  run.maxVertices = request.maxHullVertices;
  if (!run.report(STAGE_SPLITTING, 0.0f)) return 0;
  SolidGrid grid;
  grid.build(solid, GRID_CELLS);
  run.grid = &grid;
  solid.useInsideGrid(&grid);
  run.mergeOutside = double(request.mergeOutside) * grid.insideVolume();
  run.tightenSaving = TIGHTEN_SAVING * grid.insideVolume();

  std::vector<MeshPiece> parts;
  connectedParts(input, parts);
  if (parts.size() > MOST_PARTS) {
    parts.assign(1, input);
    run.joinParts = false;
  }
  std::vector<Piece> pieces(parts.size());
  double totalArea = 0.0;
  parallelFor(parts.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Piece& piece = pieces[i];
      piece.mesh = std::move(parts[i]);
      if (!run.start(piece, true)) piece.hull = Shape();
    }
  });
  std::vector<Piece> usable;
  for (Piece& piece : pieces) {
    totalArea += piece.area;
    if (!piece.hull.vertices.empty()) usable.push_back(std::move(piece));
  }
  if (!(totalArea > 0.0)) totalArea = 1.0;

  std::vector<Shape> hulls;
  splitPieces(run, std::move(usable), totalArea, hulls);
  if (run.cancelled) return 0;
  mergeHulls(run, hulls);
  if (run.cancelled) return 0;
  const uint32_t beyond = beyondBound(run, request.maxError, hulls);
  PreciseLimits limits{request.maxHulls, request.maxHullVertices, MERGE_ERROR_FLOOR * run.bound, run.sampling};
  PreciseLimitOutcome outcome;
  if (!applyPreciseLimits(hulls, solid, limits, [&](const char* stage, float f) { return run.report(stage, f); },
                          outcome) ||
      !run.report(STAGE_BUILDING, 0.0f))
    return 0;
  if (report != nullptr) {
    report->hullsBeforeCap = outcome.hullsBeforeCap;
    report->beyondBound = beyond;
    report->limitedVolumes = std::move(outcome.limitedVolumes);
  }

  std::vector<size_t> order(hulls.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return hulls[x].volume < hulls[y].volume; });
  if (!run.report(STAGE_BUILDING, 0.0f)) return 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const Shape& s = hulls[order[k]];
    DecomposedHull hull;
    hull.vertexCount = static_cast<uint32_t>(s.vertices.size() / 3);
    hull.vertices = const_cast<float*>(s.vertices.data());
    hull.triangleCount = static_cast<uint32_t>(s.indices.size() / 3);
    hull.indices = const_cast<uint32_t*>(s.indices.data());
    hull.volume = meshVolume(s.vertices.data(), hull.triangleCount, s.indices.data());
    request.listener->deliverHull(hull);
    if (k + 1 < order.size() && !run.report(STAGE_BUILDING, static_cast<float>(k + 1) / static_cast<float>(order.size())))
      return 0;
  }
  if (!run.report(STAGE_BUILDING, 1.0f)) return 0;
  return static_cast<uint32_t>(order.size()) + outcome.dropped;
}

}  // namespace

uint32_t decomposePrecise(const PreciseRequest& request, LimitReport* report) {
  if (report != nullptr) *report = LimitReport();
  if (request.listener == nullptr) return 0;
  if (!(request.maxError > 0.0f) || !std::isfinite(request.maxError)) return 0;
  if (!(request.mergeOutside >= 0.0f) || !std::isfinite(request.mergeOutside)) return 0;
  if (request.maxHullVertices > 0 && request.maxHullVertices < 4) return 0;
  if (!isReadable(request)) return 0;
  // The hull builder's tolerance is per thread and may have been left changed by an
  // earlier run on this one; this method always works with the default.
  const float savedTolerance = planeTolerance;
  planeTolerance = 0.001f;
  // A mesh too small, too large or too far out for the method's own lengths is
  // worked on in a frame of its own (preciseframe.h).
  const WorkFrame frame = workFrameFor(request.vertices, request.indices, request.triangleCount);
  PreciseRequest work = request;
  std::vector<float> framed;
  MappedListener mapped(frame, *request.listener);
  if (frame.moved) {
    framed = toWorkFrame(frame, request.vertices, request.vertexCount);
    work.vertices = framed.data();
    work.listener = &mapped;
  }
  uint32_t count = 0;
  {
    WorkerPool pool(request.threads == 0 ? hardwareThreads() : std::min<uint32_t>(request.threads, MOST_THREADS));
    PoolScope scope(&pool);
    count = runPrecise(work, report);
  }
  releaseHullBuildCache();
  planeTolerance = savedTolerance;
  if (frame.moved && count > 0) {
    if (!mapped.deliverAll()) count = 0;
    const double cube = frame.scale * frame.scale * frame.scale;
    if (report != nullptr) {
      for (double& v : report->limitedVolumes) v /= cube;
    }
  }
  if (count == 0 && report != nullptr) *report = LimitReport();
  return count;
}

}  // namespace cd

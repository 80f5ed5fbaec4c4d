#include "boxfit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "pointsearch.h"
#include "workers.h"

namespace cd {

namespace {

inline Vec3 pointAt(const float* points, uint32_t stride, uint32_t i) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(points);
  return Vec3(reinterpret_cast<const float*>(bytes + static_cast<size_t>(i) * stride));
}

constexpr float FIT_RANGE = 1.0e9f;

// Frame of the rotation first about x by ax, then about y by ay, then about z by az
// (degrees), by way of the unit quaternion; row 3 is left to the caller.
void rotationFrame(float ax, float ay, float az, BoxFrame& frame) {
  const float degToRad = 2.0f * 3.1415927f / 360.0f;
  const float a = ax * degToRad / 2.0f;
  const float b = ay * degToRad / 2.0f;
  const float c = az * degToRad / 2.0f;
  const float sa = floatSin(a), ca = floatCos(a);
  const float sb = floatSin(b), cb = floatCos(b);
  const float sc = floatSin(c), cc = floatCos(c);

  const float qx = sa * cb * cc - ca * sb * sc;
  const float qy = ca * sb * cc + sa * cb * sc;
  const float qz = ca * cb * sc - sa * sb * cc;
  const float qw = ca * cb * cc + sa * sb * sc;

  frame.setRow(0, Vec3(1.0f - 2.0f * (qy * qy + qz * qz), 2.0f * (qx * qy + qz * qw),
                       2.0f * (qx * qz - qy * qw)));
  frame.setRow(1, Vec3(2.0f * (qx * qy - qz * qw), 1.0f - 2.0f * (qx * qx + qz * qz),
                       2.0f * (qy * qz + qx * qw)));
  frame.setRow(2, Vec3(2.0f * (qx * qz + qy * qw), 2.0f * (qy * qz - qx * qw),
                       1.0f - 2.0f * (qx * qx + qy * qy)));
}

// The angles of one run around centre: from centre - step upwards by step / 7 while
// they stay at or below centre + step. The bound is exact; the running angle is
// rounded after every increment, so a run has 15 values or, when the rounding
// carries the last one past the bound, 14.
struct AngleRun {
  float value;
  float increment;
  double bound;

  AngleRun(float centre, float step)
      : value(centre - step),
        increment(step / 7.0f),
        bound(static_cast<double>(centre) + static_cast<double>(step)) {}

  bool running() const { return static_cast<double>(value) <= bound; }
  void advance() { value = value + increment; }
};

}  // namespace

float measureBounds(uint32_t pointCount, const float* points, uint32_t stride, Vec3& outMin,
                    Vec3& outMax) {
  Vec3 lo = pointAt(points, stride, 0);
  Vec3 hi = lo;
  for (uint32_t i = 1; i < pointCount; ++i) {
    const Vec3 p = pointAt(points, stride, i);
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  outMin = lo;
  outMax = hi;
  return length(hi - lo);
}

bool boundsOverlap(const Vec3& minA, const Vec3& maxA, const Vec3& minB, const Vec3& maxB) {
  if (maxB.x < minA.x) return false;
  if (maxB.y < minA.y) return false;
  if (maxB.z < minA.z) return false;
  if (minB.x > maxA.x) return false;
  if (minB.y > maxA.y) return false;
  if (minB.z > maxA.z) return false;
  return true;
}

void fitBoxInFrame(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                   BoxFrame& ioFrame) {
  const Vec3 row0 = ioFrame.row(0);
  const Vec3 row1 = ioFrame.row(1);
  const Vec3 row2 = ioFrame.row(2);
  const Vec3 origin = ioFrame.row(3);

  Vec3 lo(FIT_RANGE, FIT_RANGE, FIT_RANGE);
  Vec3 hi(-FIT_RANGE, -FIT_RANGE, -FIT_RANGE);
  for (uint32_t i = 0; i < pointCount; ++i) {
    const Vec3 d = pointAt(points, stride, i) - origin;
    const Vec3 local(dot(d, row0), dot(d, row1), dot(d, row2));
    if (local.x < lo.x) lo.x = local.x;
    if (local.x > hi.x) hi.x = local.x;
    if (local.y < lo.y) lo.y = local.y;
    if (local.y > hi.y) hi.y = local.y;
    if (local.z < lo.z) lo.z = local.z;
    if (local.z > hi.z) hi.z = local.z;
  }

  const Vec3 sides = hi - lo;
  outSides[0] = sides.x;
  outSides[1] = sides.y;
  outSides[2] = sides.z;

  const Vec3 centre = lo + sides * 0.5f;
  ioFrame.setRow(3, origin + (row0 * centre.x + row1 * centre.y + row2 * centre.z));
}

namespace {

// Point sets below this size are fitted by the plain scan of every point.
constexpr uint32_t SEARCH_THRESHOLD = 64;
// Below this size a whole fit takes a few milliseconds: splitting it over threads
// costs more than it saves, and the pieces of a decomposition run in parallel anyway.
constexpr uint32_t PARALLEL_THRESHOLD = 32768;

// The angles of one run, in order.
std::vector<float> runAngles(float centre, float step) {
  std::vector<float> angles;
  for (AngleRun r(centre, step); r.running(); r.advance()) angles.push_back(r.value);
  return angles;
}

struct Candidate {
  float sides[3];
  BoxFrame frame;
  float volume;
  // A lower bound of volume, from a few of the points; and per axis the points of
  // those that gave the smallest and the largest coordinate.
  float bound;
  int hints[6];
};

// fitBoxInFrame by extreme-point searches over the points relative to the frame's
// provisional centre: the smallest and largest local coordinate on each axis are the
// values of the first points (in index order) that reach them, as in the full scan.
// hints holds, per axis, the points that gave the smallest and the largest coordinate
// in a similar frame (-1 when unknown); they are updated to this frame's.
void fitBoxBySearch(const ExtremeSearch& search, const Vec3* relative, float outSides[3], BoxFrame& ioFrame,
                    int hints[6]) {
  const Vec3 row0 = ioFrame.row(0);
  const Vec3 row1 = ioFrame.row(1);
  const Vec3 row2 = ioFrame.row(2);
  const Vec3 origin = ioFrame.row(3);
  const Vec3 rows[3] = {row0, row1, row2};
  Vec3 lo, hi;
  for (int a = 0; a < 3; ++a) {
    hints[2 * a] = search.nearest(rows[a], hints[2 * a]);
    hints[2 * a + 1] = search.farthest(rows[a], false, hints[2 * a + 1]);
    const float low = dot(relative[hints[2 * a]], rows[a]);
    const float high = dot(relative[hints[2 * a + 1]], rows[a]);
    lo.data()[a] = low < FIT_RANGE ? low : FIT_RANGE;
    hi.data()[a] = high > -FIT_RANGE ? high : -FIT_RANGE;
  }
  const Vec3 sides = hi - lo;
  outSides[0] = sides.x;
  outSides[1] = sides.y;
  outSides[2] = sides.z;
  const Vec3 centre = lo + sides * 0.5f;
  ioFrame.setRow(3, origin + (row0 * centre.x + row1 * centre.y + row2 * centre.z));
}

// The box of the bounds itself, when the search finds none smaller.
void axisAlignedBox(const Vec3& centre, const Vec3& extent, float outSides[3], BoxFrame& outFrame) {
  outFrame = BoxFrame();
  outFrame.setRow(3, centre);
  outSides[0] = extent.x;
  outSides[1] = extent.y;
  outSides[2] = extent.z;
}

// The same search as fitOrientedBox below, with the candidates of a sweep fitted in
// parallel and, for larger point sets, fitted by extreme-point searches instead of
// scans. The sweep's winner is chosen in the candidates' order, so ties go as in the
// sequential search.
void fitOrientedBoxFast(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                        BoxFrame& outFrame) {
  Vec3 lo, hi;
  measureBounds(pointCount, points, stride, lo, hi);
  const Vec3 extent = hi - lo;
  const Vec3 centre = lo + extent * 0.5f;

  // The points as fitBoxInFrame sees them: relative to the provisional centre, which
  // every candidate shares.
  std::vector<Vec3> relative(pointCount);
  bool searchable = pointCount >= SEARCH_THRESHOLD;
  for (uint32_t i = 0; i < pointCount; ++i) {
    relative[i] = pointAt(points, stride, i) - centre;
    const Vec3& r = relative[i];
    if (!(std::fabs(r.x) <= 1e18f && std::fabs(r.y) <= 1e18f && std::fabs(r.z) <= 1e18f)) searchable = false;
  }
  ExtremeSearch search;
  if (searchable) search = ExtremeSearch(relative.data(), static_cast<int>(pointCount));

  float ax = 0.0f, ay = 0.0f, az = 0.0f;
  float step = 45.0f;
  float bestVolume = FIT_RANGE;
  bool found = false;
  std::vector<Candidate> candidates;

  // Points whose coordinates bound the candidates' volumes from below: extreme
  // points in fixed directions to start with, then those of every candidate fitted.
  std::vector<int> probes;
  std::vector<uint8_t> isProbe(searchable ? pointCount : 0, 0);
  auto addProbe = [&](int i) {
    if (i >= 0 && !isProbe[static_cast<size_t>(i)]) {
      isProbe[static_cast<size_t>(i)] = 1;
      probes.push_back(i);
    }
  };
  if (searchable) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          if (dx != 0 || dy != 0 || dz != 0)
            addProbe(search.farthest(Vec3(static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz)), false));
  }
  const bool parallel = pointCount >= PARALLEL_THRESHOLD && currentPool() != nullptr;
  const size_t batchSize = parallel ? 4 * static_cast<size_t>(currentPool()->threadCount()) : 4;
  auto loop = [parallel](size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (parallel) {
      parallelFor(count, grain, body);
    } else {
      body(0, count);
    }
  };

  while (step >= 1.0f) {
    const std::vector<float> xs = runAngles(ax, step);
    const std::vector<float> ys = runAngles(ay, step);
    const std::vector<float> zs = runAngles(az, step);
    const size_t perX = ys.size() * zs.size();
    candidates.resize(xs.size() * perX);
    size_t best = candidates.size();

    if (!searchable) {
      loop(candidates.size(), 16, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
          Candidate& k = candidates[c];
          rotationFrame(xs[c / perX], ys[(c / zs.size()) % ys.size()], zs[c % zs.size()], k.frame);
          k.frame.setRow(3, centre);
          fitBoxInFrame(pointCount, points, stride, k.sides, k.frame);
          k.volume = k.sides[0] * k.sides[1] * k.sides[2];
        }
      });
      for (size_t c = 0; c < candidates.size(); ++c) {
        if (candidates[c].volume < bestVolume) {
          bestVolume = candidates[c].volume;
          best = c;
        }
      }
    } else {
      // Every candidate's volume is at least the volume of the box around the probe
      // points in its frame (coordinates, sides and product are all monotone), so
      // candidates are fitted in ascending order of that bound until the bound
      // passes the least volume found: none of the rest can be the least, nor tie
      // with it. Among equal least volumes the first candidate wins, as in order.
      loop(candidates.size(), 64, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
          Candidate& k = candidates[c];
          rotationFrame(xs[c / perX], ys[(c / zs.size()) % ys.size()], zs[c % zs.size()], k.frame);
          k.frame.setRow(3, centre);
          float side[3];
          for (int& h : k.hints) h = -1;
          for (int a = 0; a < 3; ++a) {
            const Vec3 r = k.frame.row(a);
            float low = FIT_RANGE, high = -FIT_RANGE;
            for (int i : probes) {
              const float v = dot(relative[static_cast<size_t>(i)], r);
              if (v < low) {
                low = v;
                k.hints[2 * a] = i;
              }
              if (v > high) {
                high = v;
                k.hints[2 * a + 1] = i;
              }
            }
            side[a] = high - low;
          }
          k.bound = side[0] * side[1] * side[2];
        }
      });
      std::vector<uint32_t> order;
      order.reserve(candidates.size());
      for (size_t c = 0; c < candidates.size(); ++c)
        if (candidates[c].bound < bestVolume) order.push_back(static_cast<uint32_t>(c));
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return candidates[a].bound < candidates[b].bound || (candidates[a].bound == candidates[b].bound && a < b);
      });
      float least = bestVolume;
      for (size_t next = 0; next < order.size();) {
        if (best != candidates.size() && candidates[order[next]].bound > least) break;
        const size_t batchEnd = std::min(order.size(), next + batchSize);
        loop(batchEnd - next, 1, [&](size_t begin, size_t end) {
          for (size_t b = next + begin; b < next + end; ++b) {
            Candidate& k = candidates[order[b]];
            fitBoxBySearch(search, relative.data(), k.sides, k.frame, k.hints);
            k.volume = k.sides[0] * k.sides[1] * k.sides[2];
          }
        });
        for (size_t b = next; b < batchEnd; ++b) {
          const size_t c = order[b];
          const Candidate& k = candidates[c];
          if (k.volume < least || (k.volume == least && best != candidates.size() && c < best)) {
            least = k.volume;
            best = c;
          }
          for (int h : k.hints) addProbe(h);
        }
        next = batchEnd;
      }
      if (best != candidates.size()) bestVolume = least;
    }

    if (best == candidates.size()) break;
    const Candidate& k = candidates[best];
    outSides[0] = k.sides[0];
    outSides[1] = k.sides[1];
    outSides[2] = k.sides[2];
    outFrame = k.frame;
    ax = xs[best / perX];
    ay = ys[(best / zs.size()) % ys.size()];
    az = zs[best % zs.size()];
    found = true;
    step = step * 0.5f;
  }

  if (!found) {
    axisAlignedBox(centre, extent, outSides, outFrame);
  }
}

}  // namespace

void fitOrientedBox(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                    BoxFrame& outFrame) {
  if (!useReferencePath()) {
    fitOrientedBoxFast(pointCount, points, stride, outSides, outFrame);
    return;
  }
  Vec3 lo, hi;
  measureBounds(pointCount, points, stride, lo, hi);
  const Vec3 extent = hi - lo;
  const Vec3 centre = lo + extent * 0.5f;

  float ax = 0.0f, ay = 0.0f, az = 0.0f;
  float step = 45.0f;
  float bestVolume = FIT_RANGE;
  bool found = false;

  while (step >= 1.0f) {
    bool improved = false;
    float bx = ax, by = ay, bz = az;
    for (AngleRun x(ax, step); x.running(); x.advance()) {
      for (AngleRun y(ay, step); y.running(); y.advance()) {
        for (AngleRun z(az, step); z.running(); z.advance()) {
          BoxFrame frame;
          rotationFrame(x.value, y.value, z.value, frame);
          frame.setRow(3, centre);
          float sides[3];
          fitBoxInFrame(pointCount, points, stride, sides, frame);
          const float volume = sides[0] * sides[1] * sides[2];
          // Strictly less: on equal volumes the candidate met first stays.
          if (volume < bestVolume) {
            bestVolume = volume;
            outSides[0] = sides[0];
            outSides[1] = sides[1];
            outSides[2] = sides[2];
            outFrame = frame;
            bx = x.value;
            by = y.value;
            bz = z.value;
            improved = true;
          }
        }
      }
    }
    if (!improved) break;
    found = true;
    ax = bx;
    ay = by;
    az = bz;
    step = step * 0.5f;
  }

  if (!found) {
    // No box below the volume range: the outputs still hold a box, the axis-aligned one.
    axisAlignedBox(centre, extent, outSides, outFrame);
  }
}

}  // namespace cd

#include "boxfit.h"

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

void fitOrientedBox(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                    BoxFrame& outFrame) {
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
    outFrame = BoxFrame();
    outFrame.setRow(3, centre);
    outSides[0] = extent.x;
    outSides[1] = extent.y;
    outSides[2] = extent.z;
  }
}

}  // namespace cd

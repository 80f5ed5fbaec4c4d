#include "cutplane.h"

namespace cd {

namespace {

// u * row0 + v * row1 + w * row2 + row3
Vec3 toWorld(const BoxFrame& frame, const Vec3& local) {
  return frame.row(0) * local.x + frame.row(1) * local.y + frame.row(2) * local.z + frame.row(3);
}

}  // namespace

Plane planeThroughPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  const Vec3 n = cross(p1 - p2, p0 - p1);
  const float l = length(n);
  // Scaled by the reciprocal rounded to a float, not divided, so that every plane
  // built from the same three points has the same bits.
  const float scale = l < 0.000001f ? 0.0f : 1.0f / l;
  const Vec3 normal = n * scale;
  return Plane(normal, 0.0f - dot(normal, p0));
}

Plane splitPlaneOfBox(const float sides[3], const BoxFrame& frame) {
  const float sx = sides[0], sy = sides[1], sz = sides[2];
  const float hx = sx * 0.5f, hy = sy * 0.5f, hz = sz * 0.5f;

  int longest = 0;
  if (sy > sx) longest = 1;
  if (sz > sx && sz > sy) longest = 2;

  // P0 is the box centre, P1 the corner of the middle section with the other two
  // coordinates at their minimum, P2 that corner moved along the longer of the two
  // (the later one on a tie), so the three span the section whenever it has area.
  Vec3 p1, p2;
  switch (longest) {
    case 0:
      p1 = Vec3(0.0f, -hy, -hz);
      p2 = sy > sz ? Vec3(0.0f, hy, -hz) : Vec3(0.0f, -hy, hz);
      break;
    case 1:
      p1 = Vec3(-hx, 0.0f, -hz);
      p2 = sx > sz ? Vec3(hx, 0.0f, -hz) : Vec3(-hx, 0.0f, hz);
      break;
    default:
      p1 = Vec3(-hx, -hy, 0.0f);
      p2 = sx > sy ? Vec3(hx, -hy, 0.0f) : Vec3(-hx, hy, 0.0f);
      break;
  }

  return planeThroughPoints(toWorld(frame, Vec3(0.0f, 0.0f, 0.0f)), toWorld(frame, p1),
                            toWorld(frame, p2));
}

void chooseSplitPlane(uint32_t vertexCount, const float* vertices, Plane& outPlane) {
  float sides[3];
  BoxFrame frame;
  fitOrientedBox(vertexCount, vertices, 12, sides, frame);
  outPlane = splitPlaneOfBox(sides, frame);
}

}  // namespace cd

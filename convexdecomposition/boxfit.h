#pragma once
// Axis-aligned bounds, their overlap, and the least-volume oriented box of a point set.

#include <cstdint>

#include "hullmath.h"

namespace cd {

// 4 x 4 row-major matrix: rows 0 to 2 are the box's unit axes in world coordinates,
// row 3 its centre; column 3 is (0, 0, 0, 1). Element (r, c) is m[4 * r + c].
struct BoxFrame {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  Vec3 row(int r) const { return Vec3(m[4 * r], m[4 * r + 1], m[4 * r + 2]); }
  void setRow(int r, const Vec3& v) {
    m[4 * r] = v.x;
    m[4 * r + 1] = v.y;
    m[4 * r + 2] = v.z;
  }
};

// Axis-aligned bounds of pointCount (at least 1) points, stride bytes apart; returns
// the length of the diagonal.
float measureBounds(uint32_t pointCount, const float* points, uint32_t stride, Vec3& outMin,
                    Vec3& outMax);

// True when the closed boxes overlap or touch.
bool boundsOverlap(const Vec3& minA, const Vec3& maxA, const Vec3& minB, const Vec3& maxB);

// Side lengths of the box around the points in ioFrame's orientation; moves ioFrame's
// row 3 from the provisional centre to the box's centre.
void fitBoxInFrame(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                   BoxFrame& ioFrame);

// Least-volume oriented box by a coarse-to-fine search over three rotation angles.
// Always writes both outputs: the axis-aligned box when no candidate's volume is
// below 1e9.
void fitOrientedBox(uint32_t pointCount, const float* points, uint32_t stride, float outSides[3],
                    BoxFrame& outFrame);

}  // namespace cd

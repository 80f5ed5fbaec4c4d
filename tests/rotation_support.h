#pragma once
// Rotations and cuboids computed in double, independently of the library's float
// arithmetic, for the box-fit and split-plane tests.

#include <cmath>
#include <vector>

#include "boxfit.h"

namespace cdtest {

// Rotation first about x by ax, then about y by ay, then about z by az (degrees):
// R = Rz * Ry * Rx, in double. Column c is where the local axis c ends up.
struct Rotation {
  double m[3][3];

  Rotation(double ax, double ay, double az) {
    const double pi = 3.14159265358979323846;
    const double a = ax * pi / 180, b = ay * pi / 180, c = az * pi / 180;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
    const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
    const double rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
    double yx[3][3];
    multiply(ry, rx, yx);
    multiply(rz, yx, m);
  }

  static void multiply(const double l[3][3], const double r[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        out[i][j] = 0;
        for (int k = 0; k < 3; ++k) out[i][j] += l[i][k] * r[k][j];
      }
  }

  // Where the local axis c ends up, as floats.
  cd::Vec3 axis(int c) const {
    return cd::Vec3(static_cast<float>(m[0][c]), static_cast<float>(m[1][c]), static_cast<float>(m[2][c]));
  }

  // Cosine of the angle between frame row r and local axis c.
  double alignment(const cd::BoxFrame& frame, int r, int c) const {
    return frame.m[4 * r] * m[0][c] + frame.m[4 * r + 1] * m[1][c] + frame.m[4 * r + 2] * m[2][c];
  }
};

// Corners of a cuboid with the given half sides, turned by rot and centred on centre.
std::vector<float> cuboidCorners(const double half[3], const Rotation& rot, const double centre[3]) {
  std::vector<float> points;
  for (int i = 0; i < 8; ++i) {
    const double local[3] = {(i & 1) ? half[0] : -half[0], (i & 2) ? half[1] : -half[1],
                             (i & 4) ? half[2] : -half[2]};
    for (int r = 0; r < 3; ++r) {
      double w = centre[r];
      for (int c = 0; c < 3; ++c) w += rot.m[r][c] * local[c];
      points.push_back(static_cast<float>(w));
    }
  }
  return points;
}

}  // namespace cdtest

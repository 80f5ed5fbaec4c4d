#include "winding.h"

#include <cmath>

namespace cd {

namespace {

constexpr double FOUR_PI = 12.566370614359172;

void load(const float* c, double a[3], double b[3], double d[3]) {
  for (int k = 0; k < 3; ++k) {
    a[k] = c[k];
    b[k] = c[3 + k];
    d[k] = c[6 + k];
  }
}

// atan2 from additions, multiplications and divisions alone: the C library picks its
// implementation by processor (with fused multiply-adds or without), and its last bit
// may differ between them, where these sums must be the same on every machine. Within
// a few units in the last place of the true value.
double portableAtan2(double y, double x) {
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || std::isinf(y)) return std::atan2(y, x);
  constexpr double PI = 3.141592653589793;
  constexpr double HALF_PI = 1.5707963267948966;
  constexpr double SIXTH_PI = 0.5235987755982989;
  constexpr double SQRT3 = 1.7320508075688772;
  constexpr double TAN_TWELFTH_PI = 0.2679491924311227;
  const double ax = std::fabs(x), ay = std::fabs(y);
  double angle = 0.0;
  if (ay != 0.0 || ax != 0.0) {
    const bool steep = ay > ax;
    double t = steep ? ax / ay : ay / ax;  // in [0, 1]
    double base = 0.0;
    if (t > TAN_TWELFTH_PI) {  // atan t = pi/6 + atan((t sqrt3 - 1) / (t + sqrt3))
      t = (t * SQRT3 - 1.0) / (t + SQRT3);
      base = SIXTH_PI;
    }
    // The odd series of atan to the 29th power: |t| <= tan(pi/12) leaves under 1e-18.
    const double t2 = t * t;
    double series = 0.0;
    for (int k = 29; k >= 3; k -= 2) series = ((k / 2) % 2 ? -1.0 : 1.0) / k + t2 * series;
    angle = base + (t + t * t2 * series);
    if (steep) angle = HALF_PI - angle;
  }
  if (std::signbit(x)) angle = PI - angle;
  return std::signbit(y) ? -angle : angle;
}

}  // namespace

double triangleSolidAngle(const double p[3], const double a[3], const double b[3], const double c[3]) {
  double x[3], y[3], z[3];
  for (int k = 0; k < 3; ++k) {
    x[k] = a[k] - p[k];
    y[k] = b[k] - p[k];
    z[k] = c[k] - p[k];
  }
  const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  const double ly = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
  const double lz = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  const double det = x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) +
                     x[2] * (y[0] * z[1] - y[1] * z[0]);
  const double xy = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  const double xz = x[0] * z[0] + x[1] * z[1] + x[2] * z[2];
  const double yz = y[0] * z[0] + y[1] * z[1] + y[2] * z[2];
  const double den = lx * ly * lz + xy * lz + xz * ly + yz * lx;
  // atan2(0, 0) is 0: a point on the triangle's plane sees no solid angle.
  return 2.0 * portableAtan2(det, den);
}

void WindingNumber::build(const TriangleTree& tree) {
  tree_ = &tree;
  const std::vector<TriangleTree::Node>& nodes = tree.nodes();
  expansions_.assign(nodes.size(), Expansion{});
  // Children come after their parent, so a backward pass sees them first.
  for (size_t i = nodes.size(); i-- > 0;) {
    const TriangleTree::Node& n = nodes[i];
    Expansion& e = expansions_[i];
    double weight = 0.0;
    double sum[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) e.normal[k] = 0.0;
    for (double& m : e.moment) m = 0.0;
    // Each triangle (or child) as an area, a centroid and an area vector.
    struct Part {
      double area;
      double centre[3];
      double normal[3];
      const double* moment;  // a child's own moment, null for a triangle
    };
    std::vector<Part> parts;
    if (n.count > 0) {
      for (uint32_t t = n.first; t < n.first + n.count; ++t) {
        double a[3], b[3], c[3];
        load(tree.corners(t), a, b, c);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Part part;
        part.normal[0] = 0.5 * (u[1] * v[2] - u[2] * v[1]);
        part.normal[1] = 0.5 * (u[2] * v[0] - u[0] * v[2]);
        part.normal[2] = 0.5 * (u[0] * v[1] - u[1] * v[0]);
        part.area = std::sqrt(part.normal[0] * part.normal[0] + part.normal[1] * part.normal[1] +
                              part.normal[2] * part.normal[2]);
        for (int k = 0; k < 3; ++k) part.centre[k] = (a[k] + b[k] + c[k]) / 3.0;
        part.moment = nullptr;
        parts.push_back(part);
      }
    } else {
      for (const Expansion* child : {&expansions_[i + 1], &expansions_[n.first]}) {
        Part part;
        part.area = child->area;
        for (int k = 0; k < 3; ++k) {
          part.centre[k] = child->centre[k];
          part.normal[k] = child->normal[k];
        }
        part.moment = child->moment;
        parts.push_back(part);
      }
    }
    for (const Part& part : parts) {
      for (int k = 0; k < 3; ++k) {
        e.normal[k] += part.normal[k];
        sum[k] += part.area * part.centre[k];
      }
      weight += part.area;
    }
    e.area = weight;
    if (weight > 0.0) {
      for (int k = 0; k < 3; ++k) e.centre[k] = sum[k] / weight;
    } else {
      for (int k = 0; k < 3; ++k) e.centre[k] = 0.5 * (double(n.low[k]) + double(n.high[k]));
    }
    // A part's moment moves to the new centre by its offset times its normal sum.
    for (const Part& part : parts) {
      for (int j = 0; j < 3; ++j) {
        const double offset = part.centre[j] - e.centre[j];
        for (int k = 0; k < 3; ++k) {
          e.moment[3 * j + k] += offset * part.normal[k] + (part.moment != nullptr ? part.moment[3 * j + k] : 0.0);
        }
      }
    }
    // The ball about the centre that holds the node's box holds all its corners.
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double d = std::fmax(std::fabs(e.centre[k] - n.low[k]), std::fabs(double(n.high[k]) - e.centre[k]));
      r2 += d * d;
    }
    e.radiusSquared = r2;
  }
}

double WindingNumber::at(const double p[3]) const {
  if (tree_ == nullptr || tree_->empty()) return 0.0;
  const std::vector<TriangleTree::Node>& nodes = tree_->nodes();
  const double farSquared = FAR_RATIO * FAR_RATIO;
  double total = 0.0;
  uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const uint32_t i = stack[--top];
    const TriangleTree::Node& n = nodes[i];
    const Expansion& e = expansions_[i];
    const double d[3] = {e.centre[0] - p[0], e.centre[1] - p[1], e.centre[2] - p[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (r2 > farSquared * e.radiusSquared) {
      // The field x / |x|^3 of the dipoles and its first derivative times the moment.
      const double r = std::sqrt(r2);
      const double inverseCube = 1.0 / (r2 * r);
      const double* m = e.moment;
      const double trace = m[0] + m[4] + m[8];
      double dmd = 0.0;
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) dmd += d[j] * m[3 * j + k] * d[k];
      }
      total += (d[0] * e.normal[0] + d[1] * e.normal[1] + d[2] * e.normal[2]) * inverseCube +
               trace * inverseCube - 3.0 * dmd * inverseCube / r2;
      continue;
    }
    if (n.count > 0) {
      for (uint32_t t = n.first; t < n.first + n.count; ++t) {
        double a[3], b[3], c[3];
        load(tree_->corners(t), a, b, c);
        total += triangleSolidAngle(p, a, b, c);
      }
      continue;
    }
    stack[top++] = n.first;
    stack[top++] = i + 1;
  }
  return total / FOUR_PI;
}

}  // namespace cd

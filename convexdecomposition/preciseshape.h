#pragma once
// The hulls of the precise method's pieces: a hull of a piece's points that holds
// every one of them (the builder takes points within its tolerance of a face as on
// it), flat and thin clouds given a small thickness rather than failing or becoming
// the builder's stand-in box. Every shape built here holds its points, checked in
// double, or says it could not.

#include <cstdint>
#include <memory>
#include <vector>

#include "hullmath.h"

namespace cd {

struct CoveredShape;

// A built hull and what the method knows of it.
struct Shape {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  double volume = 0.0;
  double error = 0.0;  // exact above the floor it was measured with
  Vec3 low;
  Vec3 high;
  // Beyond the corner limit: the covering hull delivered in its place (coveredshape.h),
  // kept once built. Shared, never changed: a copy of the shape has the same hull.
  std::shared_ptr<const CoveredShape> covered;
};

// Below this extent on an axis the builder takes a cloud as flat and puts a box in
// its place (its own rule); a flat piece is given a thickness first instead.
constexpr float FLAT_EXTENT = 1e-6f;
// A cloud thinner than this share of its width (in spread) is flat: the builder's
// tolerances would leave its hull a little concave. It gets this share of its diagonal
// as thickness, at least twice the builder's flat extent.
constexpr double FLAT_THICKNESS = 1e-3;

// The plain hull of the points (no corner limit), its volume and bounds.
bool buildHullOf(const float* points, uint32_t count, Shape& out);

// The same from pointhull.h, several times faster, its hull exact to a millionth of the
// cloud's diagonal rather than to the builder's tolerance; the builder's where that
// declines.
bool buildPointHullOf(const float* points, uint32_t count, Shape& out);

// Either of the two.
using HullMaker = bool (*)(const float* points, uint32_t count, Shape& out);

// The hull of the points; a flat cloud gets the hull of its points moved thickness
// of its diagonal to either side of its plane.
bool buildShape(const float* points, uint32_t count, Shape& out, double thickness = FLAT_THICKNESS,
                HullMaker maker = buildHullOf);

// Eigenvectors of the symmetric 3 x 3 matrix a, as rows, and their eigenvalues
// (values may be null).
void eigenvectors(double a[3][3], double out[3][3], double values[3]);

// The principal directions of points (count > 0) about their mean: the eigenvectors
// of their scatter matrix as rows of axes, with their spreads (spread may be null).
void principalAxes(const float* points, size_t count, double mean[3], double axes[3][3], double spread[3]);

// The axes' indices from the least spread to the largest (ties: the lower index first).
void bySpread(const double spread[3], int order[3]);

// The largest distance of a point beyond the plane of a hull face, in double.
double largestExcess(const Shape& shape, const float* points, uint32_t count);

// Stretches the hull just enough that every point is inside it, keeping it convex.
void containPoints(Shape& shape, const float* points, uint32_t count);

// The hull of the points, made to hold every one of them; false when none is built.
bool shapeAround(const float* points, uint32_t count, Shape& out);

}  // namespace cd

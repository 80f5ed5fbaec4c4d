#pragma once
// Points spread over a triangle mesh's surface in proportion to area, the same points
// on every run, thread count and machine: the k-th point goes to the triangle that
// holds area fraction (k + 1/2) / count, and within it to the k-th point of a
// two-dimensional low-discrepancy sequence (the R2 sequence), folded into the triangle.

#include <cstdint>
#include <vector>

namespace cd {

// Area of the triangles, summed in double in index order.
double surfaceArea(const float* vertices, const uint32_t* indices, uint32_t triangleCount);

// Writes count points (three doubles each) to out; none when the surface has no area.
void sampleSurface(const float* vertices, const uint32_t* indices, uint32_t triangleCount, uint32_t count,
                   std::vector<double>& out);

}  // namespace cd

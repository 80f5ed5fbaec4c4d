#pragma once
// Volumes of indexed triangle meshes, summed in single precision.

#include <cstdint>

namespace cd {

// Enclosed volume of a closed, consistently wound mesh (either winding); never
// negative. vertices holds float triplets; every index must address one of them.
float meshVolume(const float* vertices, uint32_t triangleCount, const uint32_t* indices);

// Volume of a closed convex mesh by a fan of tetrahedra from vertex 0, each counted
// with its absolute value; vertex 0 must lie on the surface.
float convexMeshVolume(const float* vertices, uint32_t triangleCount, const uint32_t* indices);

}  // namespace cd

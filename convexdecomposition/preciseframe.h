#pragma once
// Where the precise method works on a mesh. Its pieces' hulls have a few lengths of
// their own (the flat extent below which a cloud is a plane, the least thickness a
// flat piece is given), and a float far from the origin keeps few digits for a small
// mesh: a thin hull there rounds flat and the hull builder can go round for ever. So a
// mesh whose box diagonal is outside [MIN_WORK_DIAGONAL, MAX_WORK_DIAGONAL], or that
// lies more than FAR_FROM_ORIGIN diagonals out, is worked on scaled by a power of two
// (exact) and, when far out, moved to the origin; the hulls are mapped back. A mesh in
// that range is worked on as it is, so its hulls stay bit for bit what they were.

#include <cstdint>
#include <vector>

#include "convexdecomposition.h"

namespace cd {

constexpr double MIN_WORK_DIAGONAL = 1e-2;
constexpr double MAX_WORK_DIAGONAL = 1e6;
constexpr double FAR_FROM_ORIGIN = 1e3;

struct WorkFrame {
  bool moved = false;
  double centre[3] = {0.0, 0.0, 0.0};
  double scale = 1.0;  // a power of two: work = (input - centre) * scale
};

// The frame for the mesh, from the box of the vertices its triangles use (every index
// must address a vertex); not moved when that box has no extent.
WorkFrame workFrameFor(const float* vertices, const uint32_t* indices, uint32_t triangleCount);

// The vertices in the frame.
std::vector<float> toWorkFrame(const WorkFrame& frame, const float* vertices, uint32_t vertexCount);

// Stands between the method and the caller's listener in a moved frame: progress goes
// straight on; hulls are mapped back to the input's units and kept, and handed on
// together by deliverAll once the run is done.
class MappedListener : public DecompositionListener {
 public:
  MappedListener(const WorkFrame& frame, DecompositionListener& to) : frame_(frame), to_(to) {}

  void deliverHull(const DecomposedHull& hull) override;
  bool reportProgress(const char* stage, float fraction) override { return to_.reportProgress(stage, fraction); }

  // Hands every kept hull on and returns true; or, when rounding to floats has left one
  // without a positive volume (a sliver a few float steps wide, far out), hands on none
  // and returns false.
  bool deliverAll();

 private:
  struct Kept {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
  };
  const WorkFrame& frame_;
  DecompositionListener& to_;
  std::vector<Kept> kept_;
};

}  // namespace cd

#pragma once
// Tolvex: approximate convex decomposition of a triangle mesh.
//
// Fill a DecompositionRequest with an indexed triangle mesh, name a listener and call
// decomposeMesh. The mesh is cut recursively while it is too concave, every final
// piece is wrapped in a convex hull, hulls whose common hull adds little volume are
// merged, and each remaining hull is rebuilt under the vertex limit and handed to the
// listener, in ascending order of volume, before decomposeMesh returns.
//
// Lengths are absolute: the concavity depth (0.05) and the vertex welding grid
// (0.0001) are in the mesh's own units, so a mesh should be modelled at a scale where
// those are small (a bounding-box diagonal of about 100 works well). Coordinates are
// served up to 1e9 in magnitude; a piece beyond that yields no hull. Volumes are float
// sums of triple products about the origin, so a hull far smaller than its distance
// from the origin gets an imprecise volume: keep the mesh near the origin.
//
//   struct Printer : cd::DecompositionListener {
//     void deliverHull(const cd::DecomposedHull& hull) override { ... copy it ... }
//   };
//   Printer printer;
//   cd::DecompositionRequest request;
//   request.vertexCount = n; request.vertices = xyz;
//   request.triangleCount = m; request.indices = ijk;
//   request.listener = &printer;
//   uint32_t hulls = cd::decomposeMesh(request);

#include <cstdint>

namespace cd {

class DecompositionListener;

struct DecompositionRequest {
  uint32_t vertexCount = 0;          // points in vertices
  const float* vertices = nullptr;   // vertexCount packed x, y, z floats
  uint32_t triangleCount = 0;        // triangles in indices
  const uint32_t* indices = nullptr; // triangleCount zero-based index triplets
  uint32_t maxDepth = 5;             // successive splits allowed; 0 never splits
  float concavityPercent = 5.0f;     // split when concavity exceeds this % of the hull volume
  float mergePercent = 5.0f;         // merge when the pair fills (100 - this) % of its common hull
  uint32_t maxHullVertices = 32;     // vertex limit of every delivered hull
  float skinWidth = 0.0f;            // above 0: delivered hulls are pushed out by this width
  DecompositionListener* listener = nullptr;  // receives the hulls; not owned
  // Threads that work on the run, the calling thread included; 0: one per core (at
  // most 256 are started). The results are the same, bit for bit, for every number.
  uint32_t threads = 0;
};

// One convex hull as a closed triangle mesh, counter-clockwise seen from outside.
struct DecomposedHull {
  uint32_t vertexCount = 0;
  float* vertices = nullptr;  // vertexCount packed x, y, z floats
  uint32_t triangleCount = 0;
  uint32_t* indices = nullptr;  // triangleCount index triplets into vertices
  float volume = 0.0f;          // enclosed volume of this hull
};

// Receives the results of decomposeMesh. Only deliverHull and reportProgress are ever
// called, always on the thread that called decomposeMesh, whatever the number of
// threads; the debug operations exist for callers that visualise intermediate geometry.
// A run keeps its state per thread: an operation must not call decomposeMesh itself
// (another thread may).
class DecompositionListener {
 public:
  virtual void debugTriangle(const float* p1, const float* p2, const float* p3, uint32_t colour) {
    (void)p1, (void)p2, (void)p3, (void)colour;
  }
  virtual void debugSphere(const float* centre, float radius, uint32_t colour) {
    (void)centre, (void)radius, (void)colour;
  }
  virtual void debugExtra1(uint32_t a, uint32_t b, uint32_t c) { (void)a, (void)b, (void)c; }
  virtual void debugExtra2(uint32_t a, uint32_t b, uint32_t c) { (void)a, (void)b, (void)c; }
  // One final hull. It is valid only during this call: a listener that keeps it
  // copies both arrays.
  virtual void deliverHull(const DecomposedHull& hull) = 0;
  // How far the run has come, for a progress display and a cancel button; it never
  // changes a result. stage is "splitting", "merging" or "building hulls", in this
  // order, and fraction rises from 0 to 1 within each stage (every stage reports 0
  // first and 1 last):
  //   splitting: the share of the input mesh settled so far (a piece left after d
  //              successive splits settles 2^-d of it);
  //   merging: merge passes done over the most passes that can be needed;
  //   building hulls: final hulls built over the hulls left after merging.
  // Answer true to go on, false to cancel the run: decomposeMesh then stops as soon as
  // the work under way allows, calls the listener no more and returns 0. Hulls
  // delivered before the answer stand; only the "building hulls" stage delivers any.
  // Called only from inside decomposeMesh, on the caller's thread. Default: go on.
  virtual bool reportProgress(const char* stage, float fraction) {
    (void)stage, (void)fraction;
    return true;
  }

 protected:
  // The caller owns and destroys its listener; the library never deletes one.
  ~DecompositionListener() = default;
};

// Decomposes the request's mesh and returns the number of hulls left after merging
// (a hull whose final rebuild failed is counted but not delivered). Returns 0 without
// any work when the request names no listener, or when the mesh is invalid: an index
// not below vertexCount, a null array with a non-zero count, or a coordinate that is
// not finite; returns 0 too when the listener cancelled the run.
uint32_t decomposeMesh(const DecompositionRequest& request);

}  // namespace cd

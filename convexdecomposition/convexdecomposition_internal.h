#pragma once
// The decomposition driver's inner records: the library-wide settings, the recursive
// split and the hull collector. Not part of the public interface; the library's own
// modules and its tests include this header.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "hullmath.h"
#include "convexdecomposition.h"

namespace cd {

// Limits of the run in progress, one set per thread, copied from the request when a
// run starts on that thread; they keep their values until the next run there. Worker
// threads of a run see the values of the thread that started it.
struct DecompositionSettings {
  uint32_t maxDepth = 5;
  float concavityPercent = 5.0f;
  float mergePercent = 5.0f;
};
inline thread_local DecompositionSettings decompositionSettings;

// The mesh of a request can be read safely: arrays present where counts say so, every
// index inside the vertex array, every coordinate finite.
bool isReadableMesh(const DecompositionRequest& request);

// Frees a DecomposedHull made by makeDecomposedHull together with its two arrays.
struct DecomposedHullDeleter {
  void operator()(DecomposedHull* hull) const;
};
using OwnedHull = std::unique_ptr<DecomposedHull, DecomposedHullDeleter>;

// A hull that owns copies of vertexCount float triplets and triangleCount index
// triplets; its volume is 0 until the caller sets it.
OwnedHull makeDecomposedHull(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                             const uint32_t* indices);

// The share of the input that the recursion has settled, for the "splitting" stage.
class SplitProgress {
 public:
  explicit SplitProgress(DecompositionListener* listener) : listener_(listener) {}
  // Reports 0, before the first piece.
  void start();
  // A piece at depth has been dealt with: it became a leaf (hull or not) or was empty.
  void settle(uint32_t depth);
  // Reports 1 after the last piece. No fraction is reported twice in a row.
  void finish();
  // The listener answered false; nothing is reported after that. Safe to ask from
  // any thread of the run.
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  void report(float fraction);

  DecompositionListener* listener_;
  double settled_ = 0.0;
  float lastReported_ = -1.0f;
  std::atomic<bool> cancelled_{false};
};

// Cuts the piece while it is too concave and hands every final piece's hull to
// listener->deliverHull, front half before back half. At depth 0 masterVolume is
// replaced by the hull volume of the piece; deeper calls carry it unchanged. On the
// fast path the pieces are decomposed on the threads of the calling thread's pool (on
// the calling thread alone without one), and the hulls and progress still reach the
// listener on the calling thread, in that order. Once progress is cancelled no further
// piece is measured or split and no leaf is delivered.
void decomposePiece(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                    const uint32_t* indices, DecompositionListener* listener, float masterVolume,
                    uint32_t depth, SplitProgress* progress = nullptr);

// A hull waiting to be merged or delivered.
struct CollectedHull {
  Vec3 mBoxLow;     // bounding box grown by a tenth of its extent on each side
  Vec3 mBoxHigh;
  float mVolume = 0.0f;  // meshVolume of mMesh; above zero
  OwnedHull mMesh;       // its volume field is not used
};
using CollectedHullPtr = std::unique_ptr<CollectedHull>;

CollectedHullPtr makeCollectedHull(const DecomposedHull& hull);

// The hull of a and b when their volumes fill at least (100 - mergePercent) percent of
// it; null when they do not, when their grown boxes are apart or when no hull is built.
CollectedHullPtr tryMergeHulls(const CollectedHull& a, const CollectedHull& b);

// Runs one decomposition: collects the recursion's leaf hulls, merges pairs and
// delivers the rebuilt hulls to the caller's listener.
class HullCollector final : public DecompositionListener {
 public:
  explicit HullCollector(DecompositionListener* callerListener) : callerListener_(callerListener) {}
  HullCollector(const HullCollector&) = delete;
  HullCollector& operator=(const HullCollector&) = delete;

  void debugTriangle(const float* p1, const float* p2, const float* p3, uint32_t colour) override;
  void debugSphere(const float* centre, float radius, uint32_t colour) override;
  void debugExtra1(uint32_t a, uint32_t b, uint32_t c) override;
  void debugExtra2(uint32_t a, uint32_t b, uint32_t c) override;
  // Stores the hull as a CollectedHull at the end of hulls.
  void deliverHull(const DecomposedHull& hull) override;
  // Passes the report on to the caller's listener; false once the caller cancelled.
  bool reportProgress(const char* stage, float fraction) override;

  // Returns the number of hulls left after merging, delivered or not; 0 when the
  // caller's listener cancelled the run.
  uint32_t runDecomposition(const DecompositionRequest& request);

  // The three stages of runDecomposition, in order. Each returns early, and the
  // later ones do nothing, once the caller cancelled.
  void collectPieces(const DecompositionRequest& request);
  void mergeAllPairs();
  uint32_t deliverHulls(const DecompositionRequest& request);
  bool cancelled() const { return cancelled_; }

  // Sorts hulls by ascending mVolume (stable) and merges the first pair that merges.
  bool mergeOnePair();

  std::vector<CollectedHullPtr> hulls;

 private:
  DecompositionListener* callerListener_;
  bool cancelled_ = false;
};

}  // namespace cd

#pragma once
// Passes over blocks of a large input (the OBJ parser's blocks of lines,
// cd::wavefrontBlocks, or runs of triangles) on several threads, whose results, joined
// in the blocks' order, are those of one pass from start to end.

#include <cstddef>
#include <functional>

namespace tolvex {

// Runs body(k) for k in [0, count) on the calling thread's pool, or on a pool of
// threads threads (0: one per core) made for it; body must not throw.
void forEachBlock(size_t count, unsigned threads, const std::function<void(size_t)>& body);

}  // namespace tolvex

/*
 * Adapts a body that takes one block index to parallelFor, which hands out ranges of indices.
 */
#include "line_blocks.h"


#include "workers.h"

namespace tolvex {

void forEachBlock(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  cd::PoolIfNone pool(threads);
  cd::parallelFor(count, 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) body(k);
  });
}

}  // namespace tolvex

#include "line_blocks.h"

#include <memory>

#include "workers.h"

namespace tolvex {

void forEachBlock(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  std::unique_ptr<cd::WorkerPool> own;
  if (cd::currentPool() == nullptr) {
    own = std::make_unique<cd::WorkerPool>(threads == 0 ? cd::hardwareThreads() : threads);
  }
  cd::PoolScope scope(own ? own.get() : cd::currentPool());
  cd::parallelFor(count, 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) body(k);
  });
}

}  // namespace tolvex

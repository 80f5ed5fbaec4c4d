#include "convexdecomposition.h"

namespace cd {

uint32_t decomposeMesh(const DecompositionRequest&) { return 0; }

}  // namespace cd

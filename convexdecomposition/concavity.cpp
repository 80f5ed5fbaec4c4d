#include "concavity.h"

namespace cd {}  // namespace cd

#include "cutplane.h"

namespace cd {}  // namespace cd

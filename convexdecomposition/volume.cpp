#include "volume.h"

namespace cd {}  // namespace cd

#include "planetri.h"

namespace cd {}  // namespace cd

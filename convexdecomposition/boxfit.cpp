#include "boxfit.h"

namespace cd {}  // namespace cd

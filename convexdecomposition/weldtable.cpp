#include "weldtable.h"

namespace cd {}  // namespace cd

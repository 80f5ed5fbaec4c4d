// The stand-in for builds without node and npm: no page, so --preview says it is unavailable.
#include "preview_template.h"

namespace tolvex {

std::string_view previewTemplate() { return {}; }

}  // namespace tolvex

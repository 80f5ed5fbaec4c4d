#pragma once
// The preview page's HTML with its three.js bundle inlined, generated at build time
// from preview/page.html (preview/embed.js); empty in builds without node and npm.

#include <string_view>

namespace tolvex {

std::string_view previewTemplate();

}  // namespace tolvex

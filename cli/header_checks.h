#pragma once
// Cheap facts of a file's header checked against its size before any reader runs, so
// that a header that lies (a 278-byte PLY announcing 2e9 vertices, a GLB whose JSON
// chunk claims 2 GB) fails at once instead of making a reader allocate for it: PLY and
// OFF element counts, the STL triangle count, GLB chunk lengths. Counts beyond the
// input limits are refused here as well.

#include <string>

namespace tolvex {

// Empty when path's header (by its extension) agrees with its size, or the format has
// no such header; else one line naming the file.
std::string headerError(const std::string& path);

}  // namespace tolvex

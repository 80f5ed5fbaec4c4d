#pragma once
// The files that a glTF or GLB file names as its buffers and images. They are read
// only from the file's own folder (or below it), so that a file from elsewhere cannot
// turn any file the user can read (../../x.bin, /etc/...) into geometry; embedded data:
// URIs are always fine.

#include <string>

namespace tolvex {

// Empty when every external URI of the glTF or GLB file at path stays inside its
// folder, or allowExternal is set, or path is no glTF; else one line naming the URI.
std::string externalUriError(const std::string& path, bool allowExternal);

}  // namespace tolvex

/*
 * Checks, before a glTF file is loaded, that the buffers and images it refers to lie in its own
 * folder or below. The JSON is taken from the text file or from the first chunk of the binary one,
 * and each URI in it is decoded, resolved against the folder and compared with it. The first URI
 * that leads outside gives the error. Input that cannot be parsed passes without one, since
 * reporting that is left to the reader.
 */
#include "gltf_uris.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mesh_input.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

// The JSON text of a .gltf file, or the JSON chunk of a .glb; "" when there is none.
std::string jsonOf(const std::string& path, bool binary) {
  std::ifstream in(path, std::ios::binary);
  if (!binary) {
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file header takes 12 bytes, then come the chunk's length and type with 4 bytes each. The
  // length is little-endian whatever the machine: bytes 10 02 00 00 (hex) give 16 + 512 = 528.
  unsigned char header[20];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return "";
  const uint32_t length = uint32_t(header[12]) | uint32_t(header[13]) << 8 | uint32_t(header[14]) << 16 |
                          uint32_t(header[15]) << 24;
  std::string json(length, '\0');
  if (!in.read(&json[0], std::streamsize(length))) return "";
  return json;
}

// Turns %2e%2e/a.bin into ../a.bin. A percent sign without two hex digits after it stays as it is,
// which also keeps stoi from throwing.
std::string percentDecoded(const std::string& uri) {
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

bool hasScheme(const std::string& uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Whether uri, relative to folder, names a file inside folder.
bool inside(const fs::path& folder, const std::string& uri) {
  // Decoded before any check, so that an escaped colon, slash or dot is judged as the character it
  // stands for.
  const std::string decoded = percentDecoded(uri);
  if (hasScheme(decoded)) return false;
  const fs::path relative(decoded);
  if (relative.is_absolute() || relative.has_root_name()) return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // Links in the part of the path that exists are resolved, so a link within the folder that
  // points elsewhere counts as outside. The root is resolved the same way, or the comparison below
  // would not hold.
  const fs::path target = fs::weakly_canonical(root / relative, ec);
  if (ec) return false;
  const fs::path rest = target.lexically_relative(root);
  // With root /m/x, sub/../a.bin leaves a.bin and passes, while ../a.bin leaves ../a.bin and is
  // refused.
  return !rest.empty() && *rest.begin() != ".." && !rest.is_absolute();
}

}  // namespace

std::string externalUriError(const std::string& path, bool allowExternal) {
  const std::string ext = lowerExtension(path);
  if (allowExternal || (ext != "gltf" && ext != "glb")) return "";
  // Parsing without exceptions yields a discarded value for bad or empty text, and that is not an
  // object.
  const nlohmann::json document = nlohmann::json::parse(jsonOf(path, ext == "glb"), nullptr, false);
  if (!document.is_object()) return "";  // the reader says what is wrong with it
  // A bare file name has no parent path; its folder is the current one.
  const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
  for (const char* kind : {"buffers", "images"}) {
    const auto list = document.find(kind);
    if (list == document.end() || !list->is_array()) continue;
    for (const nlohmann::json& entry : *list) {
      if (!entry.is_object()) continue;
      const auto uri = entry.find("uri");
      if (uri == entry.end() || !uri->is_string()) continue;
      const std::string text = uri->get<std::string>();
      // Embedded data names no file.
      if (text.compare(0, 5, "data:") == 0) continue;
      if (!inside(folder, text)) {
        std::string shown = text.size() > 80 ? text.substr(0, 80) + "..." : text;
        // Control characters are masked to keep the message on one line.
        for (char& c : shown) {
          if (static_cast<unsigned char>(c) < 32) c = '?';
        }
        // Dropping the last letter makes the singular: buffers becomes buffer.
        return path + ": " + std::string(kind, std::strlen(kind) - 1) + " '" + shown +
               "' lies outside the file's folder (--allow-external-buffers reads it)";
      }
    }
  }
  return "";
}

}  // namespace tolvex

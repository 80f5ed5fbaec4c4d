// The URDF part of the robot mode: <robot><link><collision><geometry><mesh filename=...
// scale=...>. Each hull becomes a copy of the collision element (its origin, scale and
// any other child kept) naming the hull's file.

#include <cstring>

#include "robot_formats.h"

namespace tolvex {
namespace robot {
namespace {

bool addUse(pugi::xml_node element, bool beside, const std::string& user, Context& context,
            std::vector<MeshUse>& outUses, std::string& outError) {
  const pugi::xml_node mesh = element.child("geometry").child("mesh");
  if (!mesh) return true;  // a primitive stays as it is
  MeshUse use;
  use.element = element;
  use.beside = beside;
  use.reference = mesh.attribute("filename").value();
  use.user = user;
  if (!resolveReference(use.reference, context.inputFolder, *context.packages, use.file, outError)) {
    outError = user + ": " + outError;
    return false;
  }
  outUses.push_back(std::move(use));
  return true;
}

// A path that the reader resolves from the description's folder.
bool plainRelative(const std::string& reference) {
  return !reference.empty() && reference.find("://") == std::string::npos && reference[0] != '/';
}

}  // namespace

bool collectUrdf(pugi::xml_document& doc, Context& context, std::vector<MeshUse>& outUses,
                 std::string& outError) {
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "robot") != 0) {
    outError = std::string("not a URDF: the root element is <") + root.name() + ">, not <robot>";
    return false;
  }
  for (pugi::xml_node link : root.children("link")) {
    const std::string user = std::string("link '") + link.attribute("name").value() + "'";
    bool hasCollision = false;
    for (pugi::xml_node collision : link.children("collision")) {
      hasCollision = true;
      if (!addUse(collision, false, user, context, outUses, outError)) return false;
    }
    // A link with a collision of its own, even a primitive one, was given it on purpose.
    if (!context.fromVisual || hasCollision) continue;
    for (pugi::xml_node visual : link.children("visual")) {
      if (!addUse(visual, true, user + " (visual)", context, outUses, outError)) return false;
    }
  }
  return true;
}

void rewriteUrdf(pugi::xml_document& doc, Context& context, const std::vector<MeshUse>& uses,
                 const std::vector<DecomposedMesh>& meshes) {
  // Relative paths resolve from the description's folder, which may be a new one now.
  struct Rebase : pugi::xml_tree_walker {
    const Context* context = nullptr;
    bool for_each(pugi::xml_node& node) override {
      if (std::strcmp(node.name(), "mesh") != 0 && std::strcmp(node.name(), "texture") != 0) return true;
      pugi::xml_attribute file = node.attribute("filename");
      if (file && plainRelative(file.value())) file.set_value(rebased(file.value(), *context).c_str());
      return true;
    }
  } rebase;
  rebase.context = &context;
  doc.traverse(rebase);

  for (const MeshUse& use : uses) {
    const DecomposedMesh& mesh = meshes[use.mesh];
    const pugi::xml_node indent = indentBefore(use.element);
    const std::string name = use.element.attribute("name").value();
    pugi::xml_node anchor = use.element;
    for (size_t k = 0; k < mesh.hullFiles.size(); ++k) {
      pugi::xml_node copy = insertCopyAfter(anchor, use.element, indent);
      anchor = copy;
      if (use.beside) {
        copy.set_name("collision");
        while (pugi::xml_node material = copy.child("material")) removeWithIndent(material);
      }
      if (!name.empty()) copy.attribute("name").set_value((name + "_hull_" + std::to_string(k)).c_str());
      pugi::xml_node geometry = copy.child("geometry").child("mesh");
      geometry.attribute("filename").set_value(referenceFrom(context.outputFolder, mesh.hullFiles[k]).c_str());
    }
    if (!use.beside) removeWithIndent(use.element);
  }
}

}  // namespace robot
}  // namespace tolvex

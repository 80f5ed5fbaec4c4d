// The MJCF part of the robot mode: <mesh> assets and the <geom type="mesh"> that name
// them, with geom attributes inherited through <default> classes. Each hull becomes a
// mesh asset (a copy of the source asset, so its scale and class stay) and a geom (a
// copy of the source geom: pose, class, contact and the rest stay).

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "number_text.h"
#include "robot_formats.h"

namespace tolvex {
namespace robot {
namespace {

// Looks the attribute up first, because append_attribute does not check for an existing one and a
// second attribute of the same name would make the XML malformed.
void setAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) attribute = node.append_attribute(name);
  attribute.set_value(value.c_str());
}

// False for an empty path too, so an empty folder or file attribute is never rebased.
bool plainRelative(const std::string& path) { return !path.empty() && path[0] != '/'; }

// MuJoCo names a mesh asset without a name after its file, less folder and extension.
std::string assetName(pugi::xml_node asset) {
  // An asset with only file="meshes/hand.stl" is called "hand". Lookups by geoms, reserved names
  // and new hull names all go through this function, so they agree on it.
  const pugi::xml_attribute name = asset.attribute("name");
  if (name) return name.value();
  return fs::path(asset.attribute("file").value()).stem().string();
}

// Walks the model once and appends a MeshUse for each geom to decompose. The class and asset
// tables have to be complete before the first body is visited, because geoms are resolved against
// them. It keeps references to the caller's context and list, which must outlive it.
class Collector {
 public:
  Collector(Context& context, std::vector<MeshUse>& uses) : context_(context), uses_(uses) {}

  bool collect(pugi::xml_node root, std::string& outError) {
    std::string meshdir;
    std::string assetdir;
    for (pugi::xml_node compiler : root.children("compiler")) {
      // MuJoCo would cut the folders off the hull files' names (and the sources' too).
      if (compiler.attribute("strippath").as_bool()) {
        outError = "<compiler strippath=\"true\"> would make MuJoCo look for every mesh in the mesh folder; "
                   "set it to false";
        return false;
      }
      // A model may hold several <compiler> elements; a later one that gives the attribute
      // replaces the earlier value.
      if (compiler.attribute("meshdir")) meshdir = compiler.attribute("meshdir").value();
      if (compiler.attribute("assetdir")) assetdir = compiler.attribute("assetdir").value();
    }
    // For meshes, meshdir takes precedence over assetdir. With the model in /r and meshdir="m",
    // files resolve from /r/m; with neither, from /r. rewriteMjcf uses the stored folder again to
    // name the hull files.
    const std::string folder = meshdir.empty() ? assetdir : meshdir;
    context_.meshFolder = folder.empty() ? context_.inputFolder
                          : fs::path(folder).is_absolute()
                              ? fs::path(folder)
                              : context_.inputFolder / folder;
    context_.meshFolder = context_.meshFolder.lexically_normal();

    addClasses(root);
    for (pugi::xml_node asset : root.children("asset")) {
      // emplace keeps the first asset of a given name.
      for (pugi::xml_node mesh : asset.children("mesh")) assets_.emplace(assetName(mesh), mesh);
    }
    for (pugi::xml_node world : root.children("worldbody")) {
      if (!visitBody(world, outError)) return false;
    }
    return true;
  }

 private:
  // Flattens the nested classes into one map by name, a class without a name being "main". The
  // nesting is not lost: each entry is still a node in the tree, and effective() climbs from it
  // through its parents.
  void addClasses(pugi::xml_node parent) {
    for (pugi::xml_node d : parent.children("default")) {
      const pugi::xml_attribute name = d.attribute("class");
      classes_.emplace(name ? name.value() : "main", d);
      addClasses(d);
    }
  }

  // The class a geom takes its defaults from: its own, else the nearest childclass.
  std::string classOf(pugi::xml_node geom) const {
    // The geom's own class wins over any childclass. Otherwise the climb starts at the parent and
    // takes the first childclass it meets, so an inner body or frame overrides an outer one.
    if (geom.attribute("class")) return geom.attribute("class").value();
    for (pugi::xml_node n = geom.parent(); n && std::strcmp(n.name(), "mujoco") != 0; n = n.parent()) {
      if (n.attribute("childclass")) return n.attribute("childclass").value();
    }
    return "main";
  }

  // A geom attribute as MuJoCo sees it: set on the geom, else on the nearest class up.
  bool effective(pugi::xml_node geom, const std::string& className, const char* name, std::string& outValue,
                 std::string& outError) const {
    // When nothing sets the attribute, outValue is left alone and the result is still true, so the
    // caller puts the built-in default there first. False means only an unknown class.
    if (geom.attribute(name)) {
      outValue = geom.attribute(name).value();
      return true;
    }
    const auto found = classes_.find(className);
    if (found == classes_.end()) {
      // A model need not define the main class, in which case the built-in defaults apply; any
      // other missing class is an error.
      if (className == "main") return true;
      outError = "unknown class '" + className + "'";
      return false;
    }
    // Climbs from the class to the classes around it and stops at the first parent that is not a
    // <default>, so an attribute set on an inner class hides the outer one.
    for (pugi::xml_node d = found->second; d && std::strcmp(d.name(), "default") == 0; d = d.parent()) {
      const pugi::xml_attribute value = d.child("geom").attribute(name);
      if (value) {
        outValue = value.value();
        return true;
      }
    }
    return true;
  }

  // For messages, taking the most exact name there is: the geom's, else the body's, else the
  // element itself, as in "a geom of the worldbody".
  static std::string userOf(pugi::xml_node geom, pugi::xml_node body) {
    if (geom.attribute("name")) return std::string("geom '") + geom.attribute("name").value() + "'";
    if (body.attribute("name")) return std::string("a geom of body '") + body.attribute("name").value() + "'";
    return std::string("a geom of the ") + body.name();
  }

  // The geoms of a body are its own and those of its frames; its bodies come after.
  void gather(pugi::xml_node node, std::vector<pugi::xml_node>& geoms, std::vector<pugi::xml_node>& bodies) {
    for (pugi::xml_node child : node.children()) {
      if (std::strcmp(child.name(), "geom") == 0) geoms.push_back(child);
      if (std::strcmp(child.name(), "body") == 0) bodies.push_back(child);
      // These elements are no bodies of their own, so their geoms count for the enclosing body
      // when it is decided whether that body has any colliding geom.
      if (std::strcmp(child.name(), "frame") == 0 || std::strcmp(child.name(), "replicate") == 0) {
        gather(child, geoms, bodies);
      }
    }
  }

  // Handles one body and then its child bodies. Whether a body collides is decided for it alone: a
  // child with colliding geoms does not affect its parent's visuals.
  bool visitBody(pugi::xml_node body, std::string& outError) {
    std::vector<pugi::xml_node> geoms;
    std::vector<pugi::xml_node> bodies;
    gather(body, geoms, bodies);
    bool colliding = false;
    std::vector<pugi::xml_node> visuals;
    for (pugi::xml_node geom : geoms) {
      const std::string className = classOf(geom);
      // MuJoCo's built-in values, used when neither the geom nor its classes set the attribute.
      std::string type = "sphere";
      std::string contype = "1";
      std::string conaffinity = "1";
      if (!effective(geom, className, "type", type, outError) ||
          !effective(geom, className, "contype", contype, outError) ||
          !effective(geom, className, "conaffinity", conaffinity, outError)) {
        outError = userOf(geom, body) + ": " + outError;
        return false;
      }
      // Either mask being nonzero is enough: contype 0 with conaffinity 2 still collides with
      // geoms whose contype has that bit.
      const bool collides = std::strtol(contype.c_str(), nullptr, 10) != 0 ||
                            std::strtol(conaffinity.c_str(), nullptr, 10) != 0;
      // Comes before the type test so that a colliding box or capsule counts too; such a body
      // needs no hulls from its visuals.
      colliding = colliding || collides;
      if (type != "mesh") continue;
      if (collides) {
        if (!addUse(geom, body, className, false, outError)) return false;
      } else {
        visuals.push_back(geom);
      }
    }
    // Has to wait until all geoms are seen, since a colliding one may follow the visual ones.
    if (context_.fromVisual && !colliding) {
      for (pugi::xml_node geom : visuals) {
        if (!addUse(geom, body, classOf(geom), true, outError)) return false;
      }
    }
    for (pugi::xml_node child : bodies) {
      if (!visitBody(child, outError)) return false;
    }
    return true;
  }

  // Records one use. False stops the whole run; a mesh that can only be left alone adds a warning
  // and returns true.
  bool addUse(pugi::xml_node geom, pugi::xml_node body, const std::string& className, bool beside,
              std::string& outError) {
    const std::string user = userOf(geom, body);
    std::string meshName;
    // The mesh name may come from a default class as well, so it is looked up like the other
    // attributes.
    if (!effective(geom, className, "mesh", meshName, outError)) return false;
    if (meshName.empty()) {
      outError = user + ": a mesh geom that names no mesh";
      return false;
    }
    const auto asset = assets_.find(meshName);
    if (asset == assets_.end()) {
      outError = user + ": no <mesh> asset is named '" + meshName + "'";
      return false;
    }
    const std::string file = asset->second.attribute("file").value();
    if (file.empty()) {
      // Such an asset has no file to read or to decompose.
      context_.warnings.push_back("mesh '" + meshName + "' has its vertices inline; " + user +
                                  " is left as it is");
      return true;
    }
    MeshUse use;
    use.element = geom;
    use.asset = asset->second;
    use.beside = beside;
    use.reference = file;
    use.file = fs::path(file).is_absolute() ? fs::path(file) : context_.meshFolder / file;
    use.user = user + " (mesh '" + meshName + "')";
    uses_.push_back(std::move(use));
    return true;
  }

  Context& context_;
  std::vector<MeshUse>& uses_;
  // Both maps hold handles into the parsed document, not copies of its elements.
  std::map<std::string, pugi::xml_node> classes_;
  std::map<std::string, pugi::xml_node> assets_;
};

// Names that nothing in the file has used, in the order asked for.
class Names {
 public:
  void take(const std::string& name) { taken_.insert(name); }
  // Returns wanted if it is free, else adds a number: with "hand_hull_0" taken, the result is
  // "hand_hull_0_2". The insert reserves the result, so two calls never give the same name.
  std::string fresh(const std::string& wanted) {
    std::string name = wanted;
    for (int n = 2; !taken_.insert(name).second; ++n) name = wanted + "_" + std::to_string(n);
    return name;
  }

 private:
  std::set<std::string> taken_;
};

// Relative folders and includes resolve from the model's folder, which may be a new one.
void rebaseFolders(pugi::xml_node root, const Context& context) {
  std::error_code ec;
  // With input and output in one folder, relative paths already resolve correctly and the file
  // stays as written.
  if (fs::equivalent(context.inputFolder, context.outputFolder, ec)) return;
  bool assetdir = false;
  bool meshdir = false;
  bool texturedir = false;
  for (pugi::xml_node compiler : root.children("compiler")) {
    for (const char* name : {"assetdir", "meshdir", "texturedir"}) {
      pugi::xml_attribute folder = compiler.attribute(name);
      if (!folder) continue;
      // Absolute folders are left alone, but the flags below still count them as given.
      if (plainRelative(folder.value())) folder.set_value(rebased(folder.value(), context).c_str());
      assetdir = assetdir || std::strcmp(name, "assetdir") == 0;
      meshdir = meshdir || std::strcmp(name, "meshdir") == 0;
      texturedir = texturedir || std::strcmp(name, "texturedir") == 0;
    }
  }
  // Files named from the model's own folder now need a folder named for them.
  if (!assetdir && (!meshdir || !texturedir)) {
    pugi::xml_node compiler = root.child("compiler");
    if (!compiler) {
      const pugi::xml_node first = root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
      if (first) {
        const pugi::xml_node indent = indentBefore(first);
        compiler = root.insert_child_before("compiler", first);
        // The indent that stood before the first element now stands before the new <compiler>; a
        // copy goes between the two, so each keeps its own line.
        if (indent) root.insert_copy_after(indent, compiler);
      } else {
        compiler = root.append_child("compiler");
      }
    }
    setAttribute(compiler, "assetdir", rebased(".", context));
  }
  struct Includes : pugi::xml_tree_walker {
    const Context* context = nullptr;
    bool for_each(pugi::xml_node& node) override {
      pugi::xml_attribute file = node.attribute("file");
      // Included files are named from the model's folder, not from the asset folders, so each
      // relative name is rebased by itself, at whatever depth the element stands.
      if (std::strcmp(node.name(), "include") == 0 && file && plainRelative(file.value())) {
        file.set_value(rebased(file.value(), *context).c_str());
      }
      return true;
    }
  } includes;
  includes.context = &context;
  root.traverse(includes);
}

}  // namespace

bool collectMjcf(pugi::xml_document& doc, Context& context, std::vector<MeshUse>& outUses,
                 std::string& outError) {
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "mujoco") != 0) {
    outError = std::string("not an MJCF file: the root element is <") + root.name() + ">, not <mujoco>";
    return false;
  }
  // Included files are not opened, so their geoms are never collected; the user gets one warning
  // per include and the run goes on.
  for (const pugi::xpath_node& include : root.select_nodes("//include")) {
    context.warnings.push_back(std::string("the meshes of included files (") +
                               include.node().attribute("file").value() +
                               ") are not decomposed; run tolvex on the model they belong to");
  }
  Collector collector(context, outUses);
  return collector.collect(root, outError);
}

// Rebases the folders first, then reserves the names in use, and only then adds hull assets and
// geoms, so that no new name can clash with one further down the file.
void rewriteMjcf(pugi::xml_document& doc, Context& context, const std::vector<MeshUse>& uses,
                 const std::vector<DecomposedMesh>& meshes) {
  pugi::xml_node root = doc.document_element();
  rebaseFolders(root, context);

  // Kept apart because mesh and geom names are separate in MuJoCo: a mesh and a geom may share a
  // name.
  Names assetNames;
  Names geomNames;
  struct Taken : pugi::xml_tree_walker {
    Names* assets = nullptr;
    Names* geoms = nullptr;
    bool for_each(pugi::xml_node& node) override {
      // The parent is checked because <mesh> also occurs under <default>, where it names no asset.
      if (std::strcmp(node.name(), "mesh") == 0 && std::strcmp(node.parent().name(), "asset") == 0) {
        assets->take(assetName(node));
      }
      if (std::strcmp(node.name(), "geom") == 0 && node.attribute("name")) geoms->take(node.attribute("name").value());
      return true;
    }
  } taken;
  taken.assets = &assetNames;
  taken.geoms = &geomNames;
  root.traverse(taken);

  // Mesh files resolve from the mesh folder, which (rebased or not) is where it was.
  std::error_code ec;
  // A path with ".." through a folder that is not there would not resolve. This can happen when
  // all meshes have absolute names; the hull files are then named absolutely too.
  const bool folderExists = fs::is_directory(context.meshFolder, ec);
  // Keyed by the asset element, so geoms that share an asset share its hull assets. Two assets of
  // one file, say at different scales, each get their own set, which name the same hull files.
  std::map<pugi::xml_node, std::vector<std::string>> hullAssets;
  std::map<std::string, std::vector<std::string>> replaced;  // geom name -> its hull geoms
  for (const MeshUse& use : uses) {
    const DecomposedMesh& mesh = meshes[use.mesh];
    std::vector<std::string>& names = hullAssets[use.asset];
    // An empty list means that this asset has not been met yet. Later uses skip the block and take
    // the names made here.
    if (names.empty()) {
      const pugi::xml_node indent = indentBefore(use.asset);
      const std::string base = assetName(use.asset);
      // Each copy is made from the source asset but inserted after the previous copy, which keeps
      // the hulls in order. The source asset stays in the file, as other geoms may still name it.
      pugi::xml_node anchor = use.asset;
      for (size_t k = 0; k < mesh.hullFiles.size(); ++k) {
        pugi::xml_node copy = insertCopyAfter(anchor, use.asset, indent);
        anchor = copy;
        names.push_back(assetNames.fresh(base + "_hull_" + std::to_string(k)));
        setAttribute(copy, "name", names.back());
        setAttribute(copy, "file",
                     folderExists ? referenceFrom(context.meshFolder, mesh.hullFiles[k])
                                  : mesh.hullFiles[k].generic_string());
        copy.remove_attribute("content_type");  // the hull files are OBJ whatever the source was
      }
    }

    double total = 0.0;
    for (double v : mesh.volumes) total += v;
    // Only a mass on the geom itself is shared out, not one from a class. With mass 2 and hull
    // volumes 1 and 3, the hulls get 0.5 and 1.5. Volumes are in the mesh's units, which is enough
    // because only their ratio counts.
    const pugi::xml_attribute mass = use.element.attribute("mass");
    const double sourceMass = mass ? std::strtod(mass.value(), nullptr) : 0.0;
    const pugi::xml_node indent = indentBefore(use.element);
    const std::string name = use.element.attribute("name").value();
    pugi::xml_node anchor = use.element;
    // names has one entry per hull of this mesh, since the same asset means the same file, so k
    // also indexes mesh.volumes.
    for (size_t k = 0; k < names.size(); ++k) {
      pugi::xml_node copy = insertCopyAfter(anchor, use.element, indent);
      anchor = copy;
      setAttribute(copy, "mesh", names[k]);
      // Each copy carries the source's name, and geom names must be unique, so a named geom's
      // copies are renamed. Unnamed ones stay unnamed.
      if (!name.empty()) {
        const std::string hullName = geomNames.fresh(name + "_hull_" + std::to_string(k));
        setAttribute(copy, "name", hullName);
        // A visual geom stays in the file under its name, so references to it still hold and need
        // no warning.
        if (!use.beside) replaced[name].push_back(hullName);
      }
      // A mass given on the geom is the part's: the hulls share it by volume.
      if (mass && total > 0.0) setAttribute(copy, "mass", nineDigits(sourceMass * mesh.volumes[k] / total));
      // These copies come from a geom with both masks at 0, given on it or by its class; without
      // new values the hulls would not collide either.
      if (use.beside) {
        setAttribute(copy, "contype", "1");
        setAttribute(copy, "conaffinity", "1");
      }
    }
    // Only after the loop, as the element is the source of every copy and the anchor of the first.
    if (!use.beside) removeWithIndent(use.element);
  }

  // Contact pairs and sensors name geoms; a name that is gone would not load.
  struct References : pugi::xml_tree_walker {
    const std::map<std::string, std::vector<std::string>>* replaced = nullptr;
    std::vector<std::string>* warnings = nullptr;
    bool for_each(pugi::xml_node& node) override {
      // The references themselves are left unchanged: one name cannot stand for several hulls, so
      // the choice is left to the user.
      for (const char* key : {"geom", "geom1", "geom2"}) {
        const pugi::xml_attribute a = node.attribute(key);
        if (a && replaced->count(a.value())) {
          warnings->push_back(std::string("<") + node.name() + "> names geom '" + a.value() +
                              "', which is now one geom per hull (" + a.value() + "_hull_0, ...)");
        }
      }
      return true;
    }
  } references;
  references.replaced = &replaced;
  references.warnings = &context.warnings;
  // Runs after all uses are rewritten, when the list of replaced names is complete.
  if (!replaced.empty()) root.traverse(references);
}

}  // namespace robot
}  // namespace tolvex

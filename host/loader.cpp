// The stand-in's module loader and the control initialisations that a module asks for.

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "commctrl.h"
#include "host_internal.h"

// Loads a plugin as a shared library and drives it through its exported functions, the way the
// host would. PluginModule::load opens the library, looks up the exports, registers an instance
// handle, runs the module entry, and only then reads the version, description and classes. The
// handle ties a module to its resource bundle, and resourcesOf answers only for handles in the
// shared instance list, which the destructor takes them out of again. Calls to the control
// initialisers are recorded at file scope across modules until clearModuleRecords.
struct HINSTANCE__ {
  const standin::ResourceBundle* resources;
};

namespace {

// Stands in when a module exports no resource symbol, so that resources() can always dereference
// its pointer and a dialog search runs over zero entries.
const standin::ResourceBundle noResources{nullptr, 0, nullptr, 0, nullptr};

std::vector<HINSTANCE> instances;
std::vector<HINSTANCE> customControlInitList;
int commonControlInitCount = 0;

template <typename Function>
Function symbol(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

void InitCustomControls(HINSTANCE hInst) { customControlInitList.push_back(hInst); }
void InitCommonControls() { ++commonControlInitCount; }

namespace standin {

const ResourceBundle* resourcesOf(HINSTANCE instance) {
  // The handle is looked up by address before it is dereferenced, so one that was never registered
  // gives null instead of a read through it.
  if (std::find(instances.begin(), instances.end(), instance) == instances.end()) return nullptr;
  return instance->resources;
}

const std::vector<HINSTANCE>& customControlInits() { return customControlInitList; }
int commonControlInits() { return commonControlInitCount; }

void clearModuleRecords() {
  customControlInitList.clear();
  commonControlInitCount = 0;
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error) *error = reason;
    return std::unique_ptr<PluginModule>();
  };
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(dlerror());

  std::unique_ptr<PluginModule> module(new PluginModule);
  module->handle_ = handle;
  module->entry_ = symbol<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(handle, "DllMain");
  module->libDescription_ = symbol<const TCHAR* (*)()>(handle, "LibDescription");
  module->libNumberClasses_ = symbol<int (*)()>(handle, "LibNumberClasses");
  module->libClassDesc_ = symbol<ClassDesc* (*)(int)>(handle, "LibClassDesc");
  module->libVersion_ = symbol<ULONG (*)()>(handle, "LibVersion");
  module->canAutoDeferExport_ = symbol<ULONG (*)()>(handle, "CanAutoDefer");
  // CanAutoDefer is not among the required exports; without it the value is 0.
  if (!module->entry_ || !module->libDescription_ || !module->libNumberClasses_ ||
      !module->libClassDesc_ || !module->libVersion_) {
    dlclose(handle);
    // With the handle cleared the destructor returns at once; it would otherwise call an entry
    // that may be null and close the library twice.
    module->handle_ = nullptr;
    return fail(path + ": not a plugin module");
  }
  const auto* resources =
      static_cast<const ResourceBundle*>(dlsym(handle, STANDIN_RESOURCE_SYMBOL));
  module->instance_ = new HINSTANCE__{resources ? resources : &noResources};
  // Registered before the entry runs, so that resourcesOf already knows the handle during
  // DLL_PROCESS_ATTACH. From here on a failed load is undone by the destructor, which also sends
  // DLL_PROCESS_DETACH.
  instances.push_back(module->instance_);

  if (!module->entry_(module->instance_, DLL_PROCESS_ATTACH, nullptr)) {
    return fail(path + ": the module entry refused to load");
  }
  module->version_ = module->libVersion_();
  if (module->version_ != VERSION_3DSMAX) {
    return fail(path + ": built for another SDK version");
  }
  const TCHAR* description = module->libDescription_();
  module->hasDescription_ = description != nullptr;
  module->description_ = description ? description : "";
  const int count = module->libNumberClasses_();
  for (int i = 0; i < count; ++i) module->classes_.push_back(module->libClassDesc_(i));
  module->canAutoDefer_ = module->canAutoDeferExport_ ? module->canAutoDeferExport_() : 0;
  return module;
}

PluginModule::~PluginModule() {
  if (!handle_) return;
  // The detach call must come before dlclose, which can unmap the entry's code.
  entry_(instance_, DLL_PROCESS_DETACH, nullptr);
  dlclose(handle_);
  instances.erase(std::find(instances.begin(), instances.end(), instance_));
  delete instance_;
}

BOOL PluginModule::callEntry(DWORD reason) { return entry_(instance_, reason, nullptr); }

const TCHAR* PluginModule::LibDescription() const { return libDescription_(); }
int PluginModule::LibNumberClasses() const { return libNumberClasses_(); }
ClassDesc* PluginModule::LibClassDesc(int i) const { return libClassDesc_(i); }
ULONG PluginModule::LibVersion() const { return libVersion_(); }
ULONG PluginModule::CanAutoDefer() const {
  return canAutoDeferExport_ ? canAutoDeferExport_() : 0;
}

const ResourceBundle& PluginModule::resources() const { return *instance_->resources; }

const DialogTemplate* PluginModule::dialog(UINT id) const {
  const ResourceBundle& bundle = resources();
  for (int i = 0; i < bundle.dialogCount; ++i) {
    if (bundle.dialogs[i].id == id) return &bundle.dialogs[i];
  }
  return nullptr;
}

}  // namespace standin

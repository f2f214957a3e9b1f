#include "imageio/base/codec_module.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if PRAVIK_CODEC_MODULES
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace pravik {

namespace {

#if PRAVIK_CODEC_MODULES
// The folder of the running program, with its trailing slash.
std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

const void* Load(const char* name, std::size_t tableSize, std::string& why) {
  const std::string file = std::string("pravik-") + name + ".so";
  // Where the modules are from the program's folder when installed; a
  // program run from the build tree takes the build's own. The build's
  // folder is never tried for a program elsewhere: whoever can write there
  // could hand an installed program code to run.
  const std::string program = ProgramFolder();
  std::vector<std::string> folders = {program + PRAVIK_MODULE_RELATIVE_DIR};
  char build[PATH_MAX] = {};
  if (realpath(PRAVIK_BUILD_DIR, build) != nullptr) {
    const std::string root = std::string(build) + "/";
    if (program.compare(0, root.size(), root) == 0) folders.insert(folders.begin(), root + "modules");
  }
  void* handle = nullptr;
  for (const std::string& folder : folders) {
    char resolved[PATH_MAX] = {};
    if (realpath((folder + "/" + file).c_str(), resolved) == nullptr) continue;
    const std::string path = resolved;
    // Never closed: its tables are used until the process ends.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      why = error != nullptr ? error : file + " did not load";
      return nullptr;
    }
    break;
  }
  if (handle == nullptr) {
    why = file + " is not installed";
    return nullptr;
  }
  const std::string symbol = std::string("pravik_") + name + "_module";
  auto entry = reinterpret_cast<TModuleEntry>(dlsym(handle, symbol.c_str()));
  const void* table = entry != nullptr ? entry(tableSize) : nullptr;
  if (table == nullptr) why = file + " belongs to another build";
  return table;
}
#endif

}  // namespace

const void* IEModuleTable(const char* name, std::size_t tableSize, TModuleEntry linked, std::string& why) {
#if PRAVIK_CODEC_MODULES
  (void)linked;
  // One attempt per module and process: its table, or why it failed.
  static std::mutex lock;
  static std::map<std::string, std::pair<const void*, std::string>> loaded;
  const std::lock_guard<std::mutex> hold(lock);
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    std::string reason;
    const void* table = Load(name, tableSize, reason);
    it = loaded.emplace(name, std::make_pair(table, reason)).first;
  }
  why = it->second.second;
  return it->second.first;
#else
  const void* table = linked != nullptr ? linked(tableSize) : nullptr;
  if (table == nullptr) why = std::string(name) + ": table mismatch";
  return table;
#endif
}

}  // namespace pravik

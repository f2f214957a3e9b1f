#include "codecs/jxl/jxl_module.h"

#include "imageio/base/quiet_library.h"

namespace {
const pravik::TLibJxl kTable = {PRAVIK_JXL_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}  // namespace

// Debian's libjxl traces every failed check to standard error: it is silenced
// before the table is handed over (the failure reaches the user as the
// file's reason).
extern "C" PRAVIK_MODULE_VISIBLE const void* pravik_jxl_module(std::size_t tableSize) {
  static const int silenced = pravik::quietlib::SilenceLibraries({"libjxl.so"});
  (void)silenced;
  return tableSize == sizeof(kTable) ? static_cast<const void*>(&kTable) : nullptr;
}

// The wrappers over the large libraries (FFmpeg, GDCM, LibRaw, libheif,
// libjxl) reach them through a table of entry points. On Linux the table
// lives in a small module beside the program (pravik-NAME.so, linked to its
// library) that is loaded when a file first needs it: a batch that never
// meets a video or a DICOM file never maps those libraries and what they pull
// in, some 34 MB and 60 ms at every start. The Windows edition links the
// libraries in and gets the same table without loading anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "imageio/base/progress.h"

namespace pravik {

// A module's entry: its table when the caller's idea of the table's size
// matches the module's, else nullptr (a module of another build).
using TModuleEntry = const void* (*)(std::size_t tableSize);

// The table of module `name` (pravik-NAME.so, entry pravik_NAME_module),
// loaded once per process; `linked` is the entry when the table is linked in
// (see PRAVIK_LINKED). nullptr with the reason in `why` when it cannot be had.
const void* IEModuleTable(const char* name, std::size_t tableSize, TModuleEntry linked, std::string& why);

// A codec's handle on its table: Load at the codec's entry points, then
// calls through the table as table().function(...).
template <class T>
class TModuleTable {
 public:
  // what: the codec as a failure names it ("The video reader").
  constexpr TModuleTable(const char* name, TModuleEntry linked, const char* what)
      : name_(name), what_(what), linked_(linked) {}

  // The table (loaded on the first call); nullptr with progress failed
  // ("<what> could not be loaded (reason)") when it cannot be had.
  const T* Load(TProgressRec& progress) const {
    std::string why;
    const T* table = Load(why);
    if (table == nullptr) progress.Fail(why);
    return table;
  }
  const T* Load(std::string& why) const {
    if (const T* table = table_.load(std::memory_order_acquire)) return table;
    const auto* table = static_cast<const T*>(IEModuleTable(name_, sizeof(T), linked_, why));
    if (table == nullptr) {
      why = std::string(what_) + " could not be loaded (" + why + ")";
      return nullptr;
    }
    table_.store(table, std::memory_order_release);
    return table;
  }
  // The table, for code that runs after a successful Load.
  const T& operator()() const { return *table_.load(std::memory_order_acquire); }

 private:
  const char* name_;
  const char* what_;
  TModuleEntry linked_;
  mutable std::atomic<const T*> table_{nullptr};
};

}  // namespace pravik

// What a table is made of: one pointer per library function, typed by the
// library's own declaration.
#define PRAVIK_MODULE_POINTER(fn) decltype(&::fn) fn;
#define PRAVIK_MODULE_ADDRESS(fn) &::fn,

// The module's side: the exported entry that hands `table` over.
#if defined(_WIN32)
#define PRAVIK_MODULE_VISIBLE
#else
#define PRAVIK_MODULE_VISIBLE __attribute__((visibility("default")))
#endif
#define PRAVIK_MODULE_ENTRY(name, table)                                                          \
  extern "C" PRAVIK_MODULE_VISIBLE const void* pravik_##name##_module(std::size_t tableSize) {   \
    return tableSize == sizeof(table) ? static_cast<const void*>(&table) : nullptr;              \
  }

// A codec's table type T (in pravik) over a list of library functions, and
// the entry of module `name` that hands it over. In <codec>_module.h.
#define PRAVIK_MODULE_TABLE(T, name, FUNCTIONS)                          \
  namespace pravik {                                                      \
  struct T {                                                              \
    FUNCTIONS(PRAVIK_MODULE_POINTER)                                      \
  };                                                                      \
  }                                                                       \
  extern "C" const void* pravik_##name##_module(std::size_t tableSize);

// The table filled with the library's functions, and its entry. The whole of
// <codec>_module.cpp for a C library.
#define PRAVIK_MODULE_DEFINE(T, name, FUNCTIONS)                         \
  namespace {                                                             \
  const pravik::T kTable = {FUNCTIONS(PRAVIK_MODULE_ADDRESS)};            \
  }                                                                       \
  PRAVIK_MODULE_ENTRY(name, kTable)

// The caller's side: the entry when the module's source is linked in.
#if PRAVIK_CODEC_MODULES
#define PRAVIK_LINKED(entry) nullptr
#else
#define PRAVIK_LINKED(entry) &entry
#endif

// Silences a shared library that prints on its own. Some distributions build
// libraries with their debugging trace compiled in (libjxl traces every failed
// check to standard error, with no switch in its interface), and a batch must
// not show what the file's one reason line already says.
//
// Redirecting file descriptor 2 around the call would also swallow what the
// program's other threads report meanwhile. Instead, the library's own calls
// to the printing functions (through its procedure linkage table) are pointed
// at replacements that drop text meant for the standard streams: once, when
// the module that uses it loads, before the module's code calls it. Every
// thread, the library's own workers included, is covered, and nothing else in
// the process changes (a slot is one aligned pointer: a call racing the
// change goes to one function or the other). Header-only: a codec module is
// one source file.
//
// Linux with glibc only (ELF dynamic linking); elsewhere, for a library linked
// into the program itself, and where the library prints nothing, it does
// nothing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__linux__) && defined(__GLIBC__)
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#define PRAVIK_QUIET_LIBRARY 1
#endif

namespace pravik::quietlib {

inline bool Standard(std::FILE* f) { return f == stdout || f == stderr; }

// Same signatures as the C library's; text for other streams goes on.
inline int VFPrintf(std::FILE* f, const char* format, va_list args) {
  return Standard(f) ? 0 : std::vfprintf(f, format, args);
}
inline int VFPrintfChk(std::FILE* f, int, const char* format, va_list args) { return VFPrintf(f, format, args); }
inline int FPrintf(std::FILE* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VFPrintf(f, format, args);
  va_end(args);
  return n;
}
inline int FPrintfChk(std::FILE* f, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VFPrintf(f, format, args);
  va_end(args);
  return n;
}
inline int Printf(const char*, ...) { return 0; }
inline int PrintfChk(int, const char*, ...) { return 0; }
inline int VPrintf(const char*, va_list) { return 0; }
inline int Puts(const char*) { return 0; }
inline int FPuts(const char* s, std::FILE* f) { return Standard(f) ? 0 : std::fputs(s, f); }
inline int FPutc(int c, std::FILE* f) { return Standard(f) ? c : std::fputc(c, f); }
inline std::size_t FWrite(const void* p, std::size_t size, std::size_t n, std::FILE* f) {
  return Standard(f) ? n : std::fwrite(p, size, n, f);
}
// A failed assertion still aborts (the DICOM reader turns GDCM's aborts into
// the file's failure), without its text.
[[noreturn]] inline void AssertFail(const char*, const char*, unsigned int, const char*) { std::abort(); }

#if PRAVIK_QUIET_LIBRARY

struct THook {
  const char* Name;
  void* Replacement;
};

inline const THook* Hooks(std::size_t& count) {
  static const THook hooks[] = {
      {"vfprintf", reinterpret_cast<void*>(&VFPrintf)},
      {"__vfprintf_chk", reinterpret_cast<void*>(&VFPrintfChk)},
      {"fprintf", reinterpret_cast<void*>(&FPrintf)},
      {"__fprintf_chk", reinterpret_cast<void*>(&FPrintfChk)},
      {"printf", reinterpret_cast<void*>(&Printf)},
      {"__printf_chk", reinterpret_cast<void*>(&PrintfChk)},
      {"vprintf", reinterpret_cast<void*>(&VPrintf)},
      {"puts", reinterpret_cast<void*>(&Puts)},
      {"fputs", reinterpret_cast<void*>(&FPuts)},
      {"fputc", reinterpret_cast<void*>(&FPutc)},
      {"putc", reinterpret_cast<void*>(&FPutc)},
      {"fwrite", reinterpret_cast<void*>(&FWrite)},
      {"__assert_fail", reinterpret_cast<void*>(&AssertFail)},
  };
  count = sizeof hooks / sizeof hooks[0];
  return hooks;
}

// The symbol index of a relocation's info word.
inline std::size_t RelSymbol(ElfW(Xword) info) {
  return sizeof(void*) == 8 ? static_cast<std::size_t>(info >> 32) : static_cast<std::size_t>(info >> 8);
}

struct TSearch {
  const char* const* Stems;  // file names start so: "libjxl.so"
  std::size_t StemCount;
  int Patched = 0;
};

inline bool Named(const char* path, const TSearch& search) {
  if (path == nullptr || path[0] == '\0') return false;  // the program itself: its table is all its own code's
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (std::size_t i = 0; i < search.StemCount; ++i)
    if (std::strncmp(name, search.Stems[i], std::strlen(search.Stems[i])) == 0) return true;
  return false;
}

// Writes one slot of the linkage table; a slot the loader made read-only
// after relocating (RELRO: the whole pages of that range, as the loader
// protects them) is opened for the write and closed again.
inline bool WriteSlot(void** slot, void* value, ElfW(Addr) relroStart, ElfW(Addr) relroEnd) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  const ElfW(Addr) pageMask = ~static_cast<ElfW(Addr)>(pageSize - 1);
  const auto at = reinterpret_cast<ElfW(Addr)>(slot);
  const bool readOnly = at >= (relroStart & pageMask) && at < (relroEnd & pageMask);
  void* page = reinterpret_cast<void*>(at & pageMask);
  if (readOnly && mprotect(page, static_cast<std::size_t>(pageSize), PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(slot, value, __ATOMIC_RELEASE);
  if (readOnly) mprotect(page, static_cast<std::size_t>(pageSize), PROT_READ);
  return true;
}

inline int PatchObject(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<TSearch*>(data);
  if (!Named(info->dlpi_name, search)) return 0;
  const ElfW(Dyn)* dynamic = nullptr;
  ElfW(Addr) relroStart = 0, relroEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
    if (ph.p_type == PT_GNU_RELRO) {
      relroStart = start;
      relroEnd = start + ph.p_memsz;
    }
  }
  if (dynamic == nullptr) return 0;
  // glibc relocates these addresses in place on most targets; where it does
  // not, they are still offsets from the load address.
  const auto address = [&](ElfW(Addr) v) { return v < info->dlpi_addr ? v + info->dlpi_addr : v; };
  ElfW(Addr) jmprel = 0, symtab = 0, strtab = 0;
  std::size_t pltSize = 0;
  ElfW(Sxword) pltKind = DT_RELA;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_JMPREL: jmprel = address(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: pltSize = d->d_un.d_val; break;
      case DT_PLTREL: pltKind = static_cast<ElfW(Sxword)>(d->d_un.d_val); break;
      case DT_SYMTAB: symtab = address(d->d_un.d_ptr); break;
      case DT_STRTAB: strtab = address(d->d_un.d_ptr); break;
      default: break;
    }
  }
  if (jmprel == 0 || symtab == 0 || strtab == 0) return 0;
  const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(symtab);
  const char* names = reinterpret_cast<const char*>(strtab);
  const std::size_t entrySize = pltKind == DT_RELA ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
  std::size_t hookCount = 0;
  const THook* hooks = Hooks(hookCount);
  for (std::size_t off = 0; off + entrySize <= pltSize; off += entrySize) {
    // Rel and Rela start alike: the slot's offset, then the symbol and type.
    const auto* rel = reinterpret_cast<const ElfW(Rel)*>(jmprel + off);
    const char* name = names + symbols[RelSymbol(rel->r_info)].st_name;
    for (std::size_t h = 0; h < hookCount; ++h)
      if (std::strcmp(name, hooks[h].Name) == 0 &&
          WriteSlot(reinterpret_cast<void**>(info->dlpi_addr + rel->r_offset), hooks[h].Replacement, relroStart,
                    relroEnd))
        ++search.Patched;
  }
  return 0;  // on to the next library
}

// Silences the loaded libraries whose file names start with one of `stems`
// ("libjxl.so"). Returns how many of their calls were redirected.
inline int SilenceLibraries(std::initializer_list<const char*> stems) {
  TSearch search{stems.begin(), stems.size()};
  dl_iterate_phdr(PatchObject, &search);
  return search.Patched;
}

#else

inline int SilenceLibraries(std::initializer_list<const char*>) { return 0; }

#endif

}  // namespace pravik::quietlib

// A module's entry (see codec_module.h) that silences its libraries, named by
// the start of their file names, before it hands its table over.
#define PRAVIK_QUIET_MODULE_ENTRY(name, table, ...)                                           \
  extern "C" PRAVIK_MODULE_VISIBLE const void* pravik_##name##_module(std::size_t tableSize) { \
    static const int silenced = pravik::quietlib::SilenceLibraries({__VA_ARGS__});            \
    (void)silenced;                                                                           \
    return tableSize == sizeof(table) ? static_cast<const void*>(&table) : nullptr;           \
  }

#include "imageio/base/allocation_cap.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace pravik {

namespace {
// The largest single allocation this thread may make now.
thread_local std::size_t tCap = std::numeric_limits<std::size_t>::max();
}  // namespace

TAllocationCap::TAllocationCap(std::size_t limit) : previous_(tCap) {
  if (limit < tCap) tCap = limit;  // a cap within a cap keeps the smaller
}

TAllocationCap::~TAllocationCap() { tCap = previous_; }

}  // namespace pravik

// The program's operator new and delete: the usual malloc and free, with the
// thread's cap checked first. Every variant that allocates through malloc is
// replaced together, so that an allocation and its release always match.
namespace {
void* Allocate(std::size_t size) {
  if (size > pravik::tCap) throw std::bad_alloc();
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

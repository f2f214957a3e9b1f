// A cap on single allocations made on this thread while a library that
// allocates whatever a file claims, before reading it, parses the file (GDCM
// sizes a value by its stated length, and its recovery paths re-read a
// damaged data set in other encodings, where a few bytes can claim 4 GB).
// Within the cap operator new works as always; above it it throws
// std::bad_alloc, which the library reports as a failed read.
#pragma once

#include <cstddef>

namespace pravik {

class TAllocationCap {
 public:
  explicit TAllocationCap(std::size_t limit);
  ~TAllocationCap();
  TAllocationCap(const TAllocationCap&) = delete;
  TAllocationCap& operator=(const TAllocationCap&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace pravik

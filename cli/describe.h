// What --info says of a file's kind beyond its size: the variant of its
// format (version, colour model, layout) and its compression.
#pragma once

#include <string>

namespace pravik {

class TIOParamsVals;

struct TFormatVariant {
  std::string Variant, Compression;
};

// From the record the reader filled and, for what the record does not hold,
// the file's own header, read again through a bounded reader. A header that
// cannot be read leaves out what only it would tell. Never raises.
TFormatVariant DescribeVariant(const TIOParamsVals& params, const std::string& path);

}  // namespace pravik

#include "codecs/dicom/dicom_lossless_jpeg.h"

#include <array>

namespace pravik {

namespace {

// A Huffman table as its code lengths and values state it: per length, the
// largest code and where its values start.
struct THuffman {
  bool Defined = false;
  std::array<int, 17> MaxCode{}, MinCode{}, First{};
  std::vector<std::uint8_t> Values;

  bool Build(const std::uint8_t* counts, const std::uint8_t* values, std::size_t total) {
    Values.assign(values, values + total);
    int code = 0, at = 0;
    for (int length = 1; length <= 16; ++length) {
      const int n = counts[length - 1];
      First[length] = at;
      MinCode[length] = code;
      MaxCode[length] = n > 0 ? code + n - 1 : -1;
      code += n;
      at += n;
      if (code > (1 << length)) return false;  // more codes than the length allows
      code <<= 1;
    }
    Defined = true;
    return true;
  }
};

// The entropy-coded bytes of a scan, a bit at a time: FF 00 is FF; a marker
// ends the data (Marker then says so).
class TBits {
 public:
  TBits(const std::uint8_t* data, std::size_t size, std::size_t at) : data_(data), size_(size), at_(at) {}

  // False at a marker or the end of the data.
  bool Bit(int& bit) {
    if (left_ == 0) {
      if (at_ >= size_ || (data_[at_] == 0xFF && (at_ + 1 >= size_ || data_[at_ + 1] != 0x00))) return false;
      byte_ = data_[at_];
      at_ += byte_ == 0xFF ? 2 : 1;
      left_ = 8;
    }
    bit = (byte_ >> --left_) & 1;
    return true;
  }
  bool Bits(int count, int& value) {
    value = 0;
    for (int i = 0, bit = 0; i < count; ++i) {
      if (!Bit(bit)) return false;
      value = value << 1 | bit;
    }
    return true;
  }
  bool Decode(const THuffman& table, int& symbol) {
    int code = 0;
    for (int length = 1, bit = 0; length <= 16; ++length) {
      if (!Bit(bit)) return false;
      code = code << 1 | bit;
      if (code <= table.MaxCode[length]) {
        const std::size_t index = static_cast<std::size_t>(table.First[length] + code - table.MinCode[length]);
        if (index >= table.Values.size()) return false;
        symbol = table.Values[index];
        return true;
      }
    }
    return false;
  }
  // Where the bytes after the scan's last whole byte start.
  std::size_t Next() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_;
  int byte_ = 0, left_ = 0;
};

int BigEndian16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

bool DecodeLosslessJpeg(const std::uint8_t* data, std::size_t size, int width, int height, bool wideSamples,
                        std::vector<std::uint8_t>& out) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || width < 1 || height < 1) return false;
  std::array<THuffman, 4> tables;
  int precision = 0, component = -1;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > size || data[at] != 0xFF) return false;
    const int marker = data[at + 1];
    if (marker == 0xFF) {  // fill
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(BigEndian16(data + at + 2));
    if (length < 2 || length > size - at - 2) return false;
    const std::uint8_t* p = data + at + 4;
    const std::size_t n = length - 2;
    if (marker == 0xC4) {
      for (std::size_t k = 0; k < n;) {
        if (n - k < 17 || (p[k] >> 4) != 0 || (p[k] & 15) > 3) return false;
        std::size_t total = 0;
        for (int i = 1; i <= 16; ++i) total += p[k + i];
        if (total > 256 || n - k - 17 < total || !tables[p[k] & 15].Build(p + k + 1, p + k + 17, total)) return false;
        k += 17 + total;
      }
    } else if (marker == 0xC3) {
      // One component, the image's size, no subsampling to speak of.
      if (n != 9 || p[5] != 1 || BigEndian16(p + 1) != height || BigEndian16(p + 3) != width) return false;
      precision = p[0];
      component = p[6];
      if (precision < 2 || precision > 16 || (precision > 8) != wideSamples) return false;
    } else if (marker == 0xDA) {
      break;
    } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4) || marker == 0xDD || marker == 0xD9 || marker < 0xC0 ||
               (marker >= 0xD0 && marker <= 0xD7)) {
      // Another process, a restart interval (its rows restart prediction),
      // or the end before a scan.
      return false;
    }
    at += 2 + length;
  }
  // The scan: one component, a predictor, no successive approximation.
  const std::uint8_t* sos = data + at + 4;
  const std::size_t sosLength = static_cast<std::size_t>(BigEndian16(data + at + 2));
  if (precision == 0 || sosLength != 8 || sos[0] != 1 || sos[1] != component || (sos[2] >> 4) > 3) return false;
  const THuffman& table = tables[sos[2] >> 4];
  const int predictor = sos[3], pointTransform = sos[5] & 15;
  if (!table.Defined || predictor < 1 || predictor > 7 || sos[4] != 0 || (sos[5] >> 4) != 0 || pointTransform >= precision) return false;
  const int most = (1 << precision) - 1;
  const std::size_t step = wideSamples ? 2 : 1, w = static_cast<std::size_t>(width);
  out.assign(w * static_cast<std::size_t>(height) * step, 0);
  std::vector<int> above(w), row(w);
  TBits bits(data, size, at + 2 + sosLength);
  for (int y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      int predicted = 0;
      if (y == 0) {
        predicted = x == 0 ? 1 << (precision - pointTransform - 1) : row[x - 1];
      } else if (x == 0) {
        predicted = above[0];
      } else {
        const int a = row[x - 1], b = above[x], c = above[x - 1];
        switch (predictor) {
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = c; break;
          case 4: predicted = a + b - c; break;
          case 5: predicted = a + ((b - c) >> 1); break;
          case 6: predicted = b + ((a - c) >> 1); break;
          default: predicted = (a + b) >> 1; break;
        }
      }
      int category = 0, difference = 0;
      if (!bits.Decode(table, category) || category > 16) return false;
      if (category == 16) {
        difference = 32768;
      } else if (category > 0) {
        int value = 0;
        if (!bits.Bits(category, value)) return false;
        difference = value < (1 << (category - 1)) ? value - (1 << category) + 1 : value;
      }
      const int sample = (predicted + difference) & 0xFFFF;
      // Samples past the precision are where decoders differ: left to the other.
      const int shown = sample << pointTransform;
      if (shown > most) return false;
      row[x] = sample;
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * step;
      out[i] = static_cast<std::uint8_t>(shown);
      if (wideSamples) out[i + 1] = static_cast<std::uint8_t>(shown >> 8);
    }
    above.swap(row);
  }
  // Only the end of the image may follow (after fill bytes).
  std::size_t end = bits.Next();
  while (end + 1 < size && data[end] == 0xFF && data[end + 1] == 0xFF) ++end;
  return end + 1 < size && data[end] == 0xFF && data[end + 1] == 0xD9;
}

}  // namespace pravik

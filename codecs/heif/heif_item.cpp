/*
 * Reads the item boxes of a HEIF file's top-level meta box straight from its bytes, each read
 * bounded by a TCursor that fails to zeros instead of running past the end. Helpers each parse one
 * box: iinf gives item types, iref gives references, ipco and ipma give an item's properties, and
 * iloc and idat give where its data lies. HEIFDescribeItem collects an item's transforms, then
 * follows grid and identity inputs down to a coded hvc1 or av01 item and reads its chroma, depth,
 * nclx, ispe, parameter sets and extents. HEIFAlphaOf and HEIFDerivedInputsArePictures scan iref
 * on their own. Every public function finds meta itself, and nothing is shared between calls.
 */
#include "codecs/heif/heif_item.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace pravik {

namespace {

// A bounded cursor over part of the file: every read is checked, a read past
// the end marks it failed and yields zeros.
struct TCursor {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0, at = 0;
  bool bad = false;

  // at never exceeds n, because it only moves by checked amounts, so n - at cannot wrap. Once bad
  // is set, every later Has is false, so the cursor yields zeros for good.
  bool Has(std::size_t k) const { return !bad && k <= n - at; }
  // Big-endian, at most 8 bytes: bytes 0x01 0x02 read with Be(2) give 258. Be(0) returns 0 without
  // failing, which iloc relies on for fields it codes with zero size.
  std::uint64_t Be(std::size_t bytes) {
    if (!Has(bytes)) {
      bad = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[at++];
    return v;
  }
  void Skip(std::size_t k) {
    // A failed skip leaves at where it was but marks the cursor bad.
    if (Has(k)) at += k;
    else bad = true;
  }
};

// body points into the file's own bytes: a box is a view, never a copy.
struct TBox {
  char type[4] = {};
  TCursor body;
  bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The next box of c, its body a cursor of its own; false at the end or on
// a box that does not fit.
bool NextBox(TCursor& c, TBox& box) {
  // Needs at least the 4-byte size and the 4-byte type.
  if (!c.Has(8)) return false;
  const std::size_t start = c.at;
  std::uint64_t size = c.Be(4);
  for (char& t : box.type) t = static_cast<char>(c.Be(1));
  // Size 1 means a 64-bit size follows the type, and size 0 means the box runs to the end of the
  // enclosing cursor.
  if (size == 1) size = c.Be(8);
  else if (size == 0) size = c.n - start;
  const std::size_t header = c.at - start;
  // size counts the header, so a box of size 16 with an 8-byte header has an 8-byte body. A size
  // below the header, or a body longer than what remains, ends the walk.
  if (c.bad || size < header || size - header > c.n - c.at) return false;
  box.body = TCursor{c.p + c.at, static_cast<std::size_t>(size - header), 0, false};
  c.at += static_cast<std::size_t>(size - header);
  return true;
}

// c is taken by value, so the caller's cursor does not move, and each call rescans from the start
// of that level. Only direct children are searched, and the first of the type wins.
bool FindBox(TCursor c, const char* type, TBox& box) {
  while (NextBox(c, box))
    if (box.Is(type)) return true;
  return false;
}

struct TItems {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> types;  // four-character codes, big-endian
  // A linear scan in which the first matching id wins; 0 stands for an id with no infe entry of
  // version 2 or above.
  std::uint32_t TypeOf(std::uint32_t id) const {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return types[i];
    return 0;
  }
};

// Packs the four characters the way Be(4) reads them, so the two compare directly.
constexpr std::uint32_t FourCC(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

TItems ItemTypes(TCursor iinf) {
  TItems items;
  const unsigned version = static_cast<unsigned>(iinf.Be(1));
  iinf.Skip(3);
  // The entry count (16 bits in version 0, 32 otherwise) is skipped: the loop walks infe boxes
  // until the body ends instead.
  iinf.Skip(version == 0 ? 2 : 4);
  TBox infe;
  while (NextBox(iinf, infe)) {
    if (!infe.Is("infe")) continue;
    TCursor c = infe.body;
    const unsigned v = static_cast<unsigned>(c.Be(1));
    c.Skip(3);
    if (v < 2) continue;  // the old entries carry no item type
    // infe version 2 codes the item id in 16 bits, and version 3 codes it in 32.
    const std::uint32_t id = static_cast<std::uint32_t>(c.Be(v == 2 ? 2 : 4));
    c.Skip(2);  // protection index
    const std::uint32_t type = static_cast<std::uint32_t>(c.Be(4));
    if (c.bad) continue;
    items.ids.push_back(id);
    items.types.push_back(type);
  }
  return items;
}

// The items item refers to as a derived image's inputs ("dimg"), in order.
std::vector<std::uint32_t> Inputs(TCursor iref, std::uint32_t item) {
  const unsigned version = static_cast<unsigned>(iref.Be(1));
  iref.Skip(3);
  const std::size_t idBytes = version == 0 ? 2 : 4;
  TBox ref;
  while (NextBox(iref, ref)) {
    TCursor c = ref.body;
    const std::uint32_t from = static_cast<std::uint32_t>(c.Be(idBytes));
    const std::uint64_t count = c.Be(2);
    // The count is read before the type check, but only the first dimg box from item counts. A
    // truncated list gives no inputs rather than a partial one.
    if (!ref.Is("dimg") || from != item) continue;
    std::vector<std::uint32_t> to;
    for (std::uint64_t k = 0; k < count && !c.bad; ++k) to.push_back(static_cast<std::uint32_t>(c.Be(idBytes)));
    if (c.bad) return {};
    return to;
  }
  return {};
}

// The property boxes associated with item, in the order ipco lists them.
std::vector<TBox> PropertiesOf(const TBox& iprp, std::uint32_t item) {
  TBox ipco, ipma;
  // ipco and ipma may come in either order, since each is searched from the start of iprp.
  if (!FindBox(iprp.body, "ipco", ipco) || !FindBox(iprp.body, "ipma", ipma)) return {};
  std::vector<TBox> all;
  TCursor c = ipco.body;
  for (TBox b; NextBox(c, b);) all.push_back(b);
  TCursor m = ipma.body;
  const unsigned version = static_cast<unsigned>(m.Be(1));
  const unsigned flags = static_cast<unsigned>(m.Be(3));
  const std::uint64_t entries = m.Be(4);
  std::vector<TBox> found;
  for (std::uint64_t e = 0; e < entries && !m.bad; ++e) {
    // ipma version 0 codes item ids in 16 bits, later versions in 32.
    const std::uint32_t id = static_cast<std::uint32_t>(m.Be(version < 1 ? 2 : 4));
    const std::uint64_t count = m.Be(1);
    for (std::uint64_t k = 0; k < count && !m.bad; ++k) {
      // The top bit of each association is the essential flag and is masked off. With flags bit 0
      // set, the bytes 0x80 0x03 give index 3, meaning all[2]; index 0 means no property.
      const std::uint64_t index = (flags & 1) != 0 ? m.Be(2) & 0x7fff : m.Be(1) & 0x7f;
      if (id == item && index >= 1 && index <= all.size()) found.push_back(all[index - 1]);
    }
    // Only the item's first ipma entry is used.
    if (id == item) break;
  }
  return found;
}

THEIFChroma FromHvcC(TCursor c, int& bits) {
  c.Skip(16);  // version, profile, compatibility and constraint flags, level, segmentation, parallelism
  // Byte 16 of hvcC holds chroma_format_idc in its low two bits and byte 17 holds bit depth minus
  // 8 in its low three. For example, 0x01 gives C420 and 0x02 gives 10 bits. Because of the & 3,
  // kByIdc is always indexed in range.
  const unsigned format = static_cast<unsigned>(c.Be(1)) & 3;
  const int depth = static_cast<int>(c.Be(1) & 7) + 8;
  if (c.bad) return THEIFChroma::Unknown;
  bits = depth;
  static constexpr THEIFChroma kByIdc[] = {THEIFChroma::Mono, THEIFChroma::C420, THEIFChroma::C422, THEIFChroma::C444};
  return kByIdc[format];
}

THEIFChroma FromAv1C(TCursor c, int& depth) {
  c.Skip(2);  // marker, version, profile, level
  const unsigned bits = static_cast<unsigned>(c.Be(1));
  if (c.bad) return THEIFChroma::Unknown;
  // Byte 2 of av1C: 0x40 is high bit depth and 0x20 is twelve bits, 0x10 is monochrome, and 0x08
  // and 0x04 subsample x and y. For example, 0x4C gives 10 bits at 4:2:0. Subsampling in y alone
  // is Unknown.
  depth = (bits & 0x40) == 0 ? 8 : (bits & 0x20) != 0 ? 12 : 10;
  if ((bits & 0x10) != 0) return THEIFChroma::Mono;
  const bool x = (bits & 0x08) != 0, y = (bits & 0x04) != 0;
  if (x && y) return THEIFChroma::C420;
  if (x) return THEIFChroma::C422;
  return y ? THEIFChroma::Unknown : THEIFChroma::C444;
}

// A colr box of type nclx into colour (other types leave it).
void ReadNclx(TCursor c, THEIFColour& colour) {
  if (c.Be(4) != FourCC("nclx")) return;
  THEIFColour read;
  read.Present = true;
  read.Primaries = static_cast<int>(c.Be(2));
  read.Transfer = static_cast<int>(c.Be(2));
  read.Matrix = static_cast<int>(c.Be(2));
  read.FullRange = (c.Be(1) & 0x80) != 0;
  // The fields go into a temporary first, so a truncated record leaves colour as it was. Since the
  // caller reads each colr in turn, the last nclx wins.
  if (!c.bad) colour = read;
}

// hvcC's length size and parameter-set NAL units.
void HvcCParameterSets(TCursor c, THEIFItem& out) {
  // Byte 21 of hvcC holds the NAL length size minus one in its low two bits, so it is 1 to 4. The
  // arrays of parameter sets follow.
  c.Skip(21);
  out.NalLengthSize = static_cast<int>(c.Be(1) & 3) + 1;
  const std::uint64_t arrays = c.Be(1);
  for (std::uint64_t a = 0; a < arrays && !c.bad; ++a) {
    c.Skip(1);  // completeness and NAL unit type
    const std::uint64_t count = c.Be(2);
    for (std::uint64_t k = 0; k < count && !c.bad; ++k) {
      const std::size_t length = static_cast<std::size_t>(c.Be(2));
      if (!c.Has(length)) {
        c.bad = true;
        break;
      }
      out.ParameterSets.emplace_back(c.p + c.at, c.p + c.at + length);
      c.Skip(length);
    }
  }
  // A truncated hvcC clears every set, which then keeps an HEVC item from being Single.
  if (c.bad) out.ParameterSets.clear();
}

// Where item's data lies in the file, from iloc (file offsets, or offsets
// into idat, whose payload is [idatAt, idatAt + idatSize) of the file);
// false when it lies elsewhere or is not found.
bool Extents(TCursor iloc, std::uint32_t item, std::size_t fileSize, std::size_t idatAt, std::size_t idatSize,
             std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
  const unsigned version = static_cast<unsigned>(iloc.Be(1));
  iloc.Skip(3);
  const unsigned sizes = static_cast<unsigned>(iloc.Be(2));
  // One 16-bit field holds four nibbles. For example, 0x4400 gives 4-byte offsets and lengths, no
  // base offset, and no extent index before version 1.
  const std::size_t offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
  const std::size_t indexSize = version >= 1 ? sizes & 15 : 0;
  const std::uint64_t count = iloc.Be(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && !iloc.bad; ++i) {
    const std::uint32_t id = static_cast<std::uint32_t>(iloc.Be(version < 2 ? 2 : 4));
    // Version 0 has no construction method, so its offsets are always file offsets.
    const unsigned method = version >= 1 ? static_cast<unsigned>(iloc.Be(2) & 15) : 0;
    iloc.Skip(2);  // data reference index
    const std::uint64_t base = iloc.Be(baseSize);
    const std::uint64_t extents = iloc.Be(2);
    for (std::uint64_t e = 0; e < extents && !iloc.bad; ++e) {
      iloc.Skip(indexSize);
      const std::uint64_t offset = base + iloc.Be(offsetSize), length = iloc.Be(lengthSize);
      // Other items' extents are still read in full, so that the cursor stays aligned with the
      // next entry.
      if (id != item) continue;
      // Method 0 is bounded by the file and method 1 by idat's payload. Any other method gets no
      // room, so its extents fail.
      const std::uint64_t room = method == 0 ? fileSize : method == 1 ? idatSize : 0;
      // Checks offset before subtracting, so room - offset cannot wrap. A zero length is refused.
      if (length == 0 || offset > room || length > room - offset) return false;
      // idat offsets are moved to file offsets, so every extent indexes the file directly.
      out.emplace_back(offset + (method == 1 ? idatAt : 0), length);
    }
    // Only the item's first iloc entry is used.
    if (id == item) return !iloc.bad && !out.empty();
  }
  return false;
}

// A grid's layout from its descriptor (version 0; 16- or 32-bit sizes).
bool GridLayout(const std::uint8_t* file, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents,
                THEIFGrid& grid) {
  // Only a descriptor held in one piece is read. Extents has already bounded it inside the file.
  if (extents.size() != 1) return false;
  TCursor c{file + extents[0].first, static_cast<std::size_t>(extents[0].second), 0, false};
  const unsigned version = static_cast<unsigned>(c.Be(1));
  // Flags bit 0 selects 32-bit sizes. Rows and columns are coded minus one, so bytes 0x01 0x02
  // give 2 rows and 3 columns.
  const std::size_t fieldBytes = (c.Be(1) & 1) != 0 ? 4 : 2;
  grid.Rows = static_cast<int>(c.Be(1)) + 1;
  grid.Columns = static_cast<int>(c.Be(1)) + 1;
  grid.Width = static_cast<std::uint32_t>(c.Be(fieldBytes));
  grid.Height = static_cast<std::uint32_t>(c.Be(fieldBytes));
  return !c.bad && version == 0 && grid.Width > 0 && grid.Height > 0;
}

}  // namespace

THEIFItem HEIFDescribeItem(const std::uint8_t* file, std::size_t size, std::uint32_t item) {
  THEIFItem out;
  TBox meta, iinf, iref, iprp, iloc, idat;
  // Any missing box returns the default item: not Single, not a grid, Chroma Unknown.
  if (file == nullptr || !FindBox(TCursor{file, size, 0, false}, "meta", meta)) return out;
  meta.body.Skip(4);  // version and flags
  if (meta.body.bad || !FindBox(meta.body, "iinf", iinf) || !FindBox(meta.body, "iprp", iprp)) return out;
  const TItems items = ItemTypes(iinf.body);
  const bool haveRefs = FindBox(meta.body, "iref", iref), haveLocations = FindBox(meta.body, "iloc", iloc);
  const bool haveIdat = FindBox(meta.body, "idat", idat);
  // idatAt is the offset of idat's payload within the file, taken from its body's pointer.
  const std::size_t idatAt = haveIdat ? static_cast<std::size_t>(idat.body.p - file) : 0, idatSize = haveIdat ? idat.body.n : 0;
  // Without iloc, no item has extents.
  auto extents = [&](std::uint32_t id, std::vector<std::pair<std::uint64_t, std::uint64_t>>& to) {
    return haveLocations && Extents(iloc.body, id, size, idatAt, idatSize, to);
  };
  // Transforms are read from the requested item, not from the coded item that the loop below may
  // reach through inputs.
  for (const TBox& p : PropertiesOf(iprp, item)) {
    if (!p.Is("irot") && !p.Is("imir") && !p.Is("clap")) continue;
    // Transformed stays set even when the list is cleared below: a transformed item with no
    // Transforms is one to leave to libheif.
    out.Transformed = true;
    THEIFTransform t;
    TCursor c = p.body;
    if (p.Is("irot")) {
      t.Quarters = static_cast<int>(c.Be(1) & 3);
    } else if (p.Is("imir")) {
      t.Kind = THEIFTransform::TKind::Mirror;
      t.Horizontal = (c.Be(1) & 1) != 0;
    } else {
      t.Kind = THEIFTransform::TKind::Crop;
      // All eight clap fields are read as unsigned 32-bit values.
      for (std::int64_t& v : t.Clap) v = static_cast<std::int64_t>(c.Be(4));
    }
    // One that does not parse, or a second of a kind (which libheif
    // refuses), leaves the item to libheif: no Transforms.
    const bool again = std::any_of(out.Transforms.begin(), out.Transforms.end(),
                                   [&](const THEIFTransform& u) { return u.Kind == t.Kind; });
    if (c.bad || again) {
      out.Transforms.clear();
      break;
    }
    out.Transforms.push_back(t);
  }
  // A grid's or an identity's pictures are its inputs' (a grid of grids is
  // followed down a few levels at most).
  for (int depth = 0; depth < 4; ++depth) {
    const std::uint32_t type = items.TypeOf(item);
    if (type == FourCC("hvc1") || type == FourCC("av01")) {
      out.Av1 = type == FourCC("av01");
      // This is the current item's properties, which after following inputs is the first input's,
      // not the top item's.
      for (const TBox& p : PropertiesOf(iprp, item)) {
        if (p.Is("hvcC") && !out.Av1) {
          out.Chroma = FromHvcC(p.body, out.Bits);
          HvcCParameterSets(p.body, out);
        }
        if (p.Is("av1C") && out.Av1) out.Chroma = FromAv1C(p.body, out.Bits);
        if (p.Is("colr")) ReadNclx(p.body, out.Colour);
        if (p.Is("ispe")) {
          TCursor c = p.body;
          c.Skip(4);  // version and flags
          out.Width = static_cast<std::uint32_t>(c.Be(4));
          out.Height = static_cast<std::uint32_t>(c.Be(4));
          if (c.bad) out.Width = out.Height = 0;
        }
      }
      // Only a coded item asked for directly is Single. An HEVC one also needs its parameter sets
      // and both need extents.
      out.Single = depth == 0 && (out.Av1 || !out.ParameterSets.empty()) && extents(item, out.Extents);
      return out;
    }
    // Any other type, such as an overlay, returns with only its transforms and no chroma.
    if (!haveRefs || (type != FourCC("grid") && type != FourCC("iden"))) return out;
    std::vector<std::uint32_t> inputs = Inputs(iref.body, item);
    if (inputs.empty()) return out;
    // The grid layout is read only for the requested item, never for a grid met as an input.
    if (depth == 0 && type == FourCC("grid")) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> layout;
      // The tile count must equal Rows x Columns exactly, multiplied in size_t.
      out.IsGrid = extents(item, layout) && GridLayout(file, layout, out.Grid) &&
                   inputs.size() == std::size_t(out.Grid.Rows) * std::size_t(out.Grid.Columns);
      if (out.IsGrid) out.Grid.Tiles = inputs;
    }
    // The first input stands for the whole, so a grid whose first tile is itself a grid goes one
    // level further down.
    item = inputs[0];
  }
  return out;
}

bool HEIFAlphaOf(const std::uint8_t* file, std::size_t size, std::uint32_t master, std::uint32_t& alpha) {
  alpha = 0;
  TBox meta, iref, iprp;
  if (file == nullptr || !FindBox(TCursor{file, size, 0, false}, "meta", meta)) return false;
  meta.body.Skip(4);  // version and flags
  if (meta.body.bad || !FindBox(meta.body, "iprp", iprp)) return false;
  // A file without iref has no alpha, and that is a clear answer: true with alpha 0.
  if (!FindBox(meta.body, "iref", iref)) return true;
  static constexpr const char* kAlphaTypes[] = {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                                                "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"};
  TCursor c = iref.body;
  const unsigned version = static_cast<unsigned>(c.Be(1));
  c.Skip(3);
  const std::size_t idBytes = version == 0 ? 2 : 4;
  TBox ref;
  int found = 0;
  while (NextBox(c, ref)) {
    if (!ref.Is("auxl")) continue;
    TCursor r = ref.body;
    const std::uint32_t from = static_cast<std::uint32_t>(r.Be(idBytes));
    const std::uint64_t count = r.Be(2);
    const std::uint32_t to = static_cast<std::uint32_t>(r.Be(idBytes));
    // Any auxl with other than one target fails the whole search, whichever item it concerns.
    if (r.bad || count != 1) return false;
    if (to != master) continue;
    // The last auxC of the item names what it is.
    std::string type;
    for (const TBox& p : PropertiesOf(iprp, from)) {
      if (!p.Is("auxC")) continue;
      TCursor a = p.body;
      a.Skip(4);  // version and flags
      if (a.bad) return false;
      // The type runs from after the version and flags to its terminator, or to the box's end when
      // there is none. An item with no auxC gets an empty type that matches nothing.
      const auto* text = reinterpret_cast<const char*>(a.p + a.at);
      type.assign(text, strnlen(text, a.n - a.at));
    }
    if (std::find_if(std::begin(kAlphaTypes), std::end(kAlphaTypes), [&](const char* t) { return type == t; }) ==
        std::end(kAlphaTypes))
      continue;
    alpha = from;
    ++found;
  }
  // Two alpha items for master fail, as does an alpha that is master itself.
  return found <= 1 && alpha != master;
}

bool HEIFDerivedInputsArePictures(const std::uint8_t* file, std::size_t size) {
  TBox meta, iinf, iref;
  // With no meta or no iref, there is nothing to check, so the file passes.
  if (file == nullptr || !FindBox(TCursor{file, size, 0, false}, "meta", meta)) return true;
  meta.body.Skip(4);  // version and flags
  if (meta.body.bad || !FindBox(meta.body, "iref", iref)) return true;
  // Without iinf, every type reads as 0, so any dimg input fails.
  const TItems items = FindBox(meta.body, "iinf", iinf) ? ItemTypes(iinf.body) : TItems{};
  static constexpr std::uint32_t kPictures[] = {FourCC("hvc1"), FourCC("av01"), FourCC("grid"), FourCC("iden"),
                                                FourCC("iovl")};
  TCursor c = iref.body;
  const unsigned version = static_cast<unsigned>(c.Be(1));
  c.Skip(3);
  const std::size_t idBytes = version == 0 ? 2 : 4;
  TBox ref;
  while (NextBox(c, ref)) {
    if (!ref.Is("dimg")) continue;
    TCursor r = ref.body;
    // The referring item is skipped: only the inputs are checked.
    r.Skip(idBytes);
    const std::uint64_t count = r.Be(2);
    for (std::uint64_t k = 0; k < count && !r.bad; ++k) {
      const std::uint32_t type = items.TypeOf(static_cast<std::uint32_t>(r.Be(idBytes)));
      // An id cut short by the box's end is not held against the file.
      if (!r.bad && std::find(std::begin(kPictures), std::end(kPictures), type) == std::end(kPictures)) return false;
    }
  }
  return true;
}

}  // namespace pravik

// The window's Size page and remembered choices: the page's mapping onto the
// resize step, the store's round trip and its damage, and a window batch
// that resizes and strips through the real codecs.
#include <gtest/gtest.h>

#include <map>

#include "app/choices.h"
#include "app/handoff.h"
#include "fakes.h"
#include "platform/window_logic.h"

namespace pravik::testing {
namespace {

// Settings store held in a map: Read gives nullopt for a key that was never written, so an empty
// store looks like a first start. Write overwrites. Copying it copies the map, which the damage
// loop relies on.
class TMapStore : public ISettingsStore {
 public:
  std::optional<std::string> Read(const std::string& key) override {
    const auto it = Values.find(key);
    return it == Values.end() ? std::nullopt : std::optional(it->second);
  }
  void Write(const std::string& key, const std::string& value) override { Values[key] = value; }
  std::map<std::string, std::string> Values;
};

// Worked case: fit 100 x 100 on 640 x 400 scales by 100/640, giving 62.5 rows, which round to 63.
// With OnlyShrink off, 60 x 40 grows by 100/60 to 100 x 66.7, which becomes 67; with it on, 60 x
// 40 stays as it is. Percent ignores OnlyShrink, so 200% still doubles both sizes.
TEST(SizePage, EachChoiceIsTheResizeTheCommandLineKnows) {
  const struct {
    const char* name;
    TSizeChoice choice;
    int w, h;  // for a 640 x 400 picture; then for 60 x 40
    int smallW, smallH;
  } cases[] = {
      {"original size", {}, 640, 400, 60, 40},
      {"fit within, only shrink", {.Mode = TSizeMode::Fit, .Width = 100, .Height = 100}, 100, 63, 60, 40},
      {"fit within, enlarging too", {.Mode = TSizeMode::Fit, .Width = 100, .Height = 100, .OnlyShrink = false}, 100, 63, 100, 67},
      {"per cent", {.Mode = TSizeMode::Percent, .Percent = 50}, 320, 200, 30, 20},
      {"per cent, only shrink does not hold it back", {.Mode = TSizeMode::Percent, .Percent = 200}, 1280, 800, 120, 80},
      {"sides past the range are clamped", {.Mode = TSizeMode::Fit, .Width = 0, .Height = 99999}, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = SizeGeometry(c.choice);
    // Only Original yields no geometry, and then the expected sizes are the untouched starting
    // values.
    EXPECT_EQ(g.has_value(), c.choice.Mode != TSizeMode::Original);
    int w = 640, h = 400, sw = 60, sh = 40;
    // The comma joins both calls under the one if, so both run only when a geometry exists.
    if (g) GeometrySize(*g, 640, 400, w, h), GeometrySize(*g, 60, 40, sw, sh);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(sw, c.smallW);
    EXPECT_EQ(sh, c.smallH);
  }
  // Presets are matched on exact width and height, so the portrait 1080 x 1920 is its own entry. A
  // size with no preset gives kSizePresetCount, one past the last index.
  EXPECT_EQ(SizePresetFor(1920, 1080), 2);
  EXPECT_EQ(SizePresetFor(1080, 1920), 3);
  EXPECT_EQ(SizePresetFor(1000, 1000), kSizePresetCount);
  EXPECT_STREQ(kSizePresets[0].Name, "Small (854 \xC3\x97 480)");
}

TEST(Choices, RoundTripAndDamage) {
  const TWindowChoices defaults;
  TMapStore empty;
  // With nothing stored, every field comes from defaults.
  const TWindowChoices first = LoadChoices(empty, defaults);  // first start
  EXPECT_EQ(first.Size.Mode, TSizeMode::Original);
  EXPECT_TRUE(first.Size.OnlyShrink);
  EXPECT_FALSE(first.Strip);

  // Every field is set away from its default, so each one the round trip brings back proves it was
  // stored.
  TWindowChoices c;
  c.FormatIndex = 13;
  c.Quality = 42;
  c.IconSizes = {false, true, false};
  c.Pattern = "small-*";
  c.Size = {.Mode = TSizeMode::Fit, .Width = 1366, .Height = 768, .Percent = 25, .OnlyShrink = false};
  c.Strip = true;
  c.Combine = true;
  TMapStore store;
  SaveChoices(store, c);
  const TWindowChoices back = LoadChoices(store, defaults);
  EXPECT_EQ(back.FormatIndex, 13);
  EXPECT_EQ(back.Quality, 42);
  EXPECT_EQ(back.IconSizes, c.IconSizes);
  EXPECT_EQ(back.Pattern, "small-*");
  EXPECT_EQ(back.Size.Mode, TSizeMode::Fit);
  EXPECT_EQ(back.Size.Width, 1366);
  EXPECT_EQ(back.Size.Height, 768);
  EXPECT_EQ(back.Size.Percent, 25);
  EXPECT_FALSE(back.Size.OnlyShrink);
  EXPECT_TRUE(back.Strip);
  EXPECT_TRUE(back.Combine);

  // Each damaged value falls back alone; the others stay.
  const std::pair<const char*, const char*> damage[] = {
      {"Format", "99"}, {"Quality", "1e9"}, {"IconSizes", "64,48"}, {"Pattern", "../x"}, {"SizeMode", "huge"},
      {"Width", "-3"},  {"Height", ""},     {"Percent", "5000"},   {"OnlyShrink", "yes"}, {"Strip", "2"}};
  // Each case copies the saved store and spoils one key with a value that is out of range, not a
  // number, the wrong list length, path-like or unknown.
  for (const auto& [key, value] : damage) {
    SCOPED_TRACE(key);
    TMapStore broken = store;
    broken.Values[key] = value;
    const TWindowChoices d = LoadChoices(broken, defaults);
    const std::string k = key;
    EXPECT_EQ(d.FormatIndex, k == "Format" ? defaults.FormatIndex : 13);
    EXPECT_EQ(d.Quality, k == "Quality" ? defaults.Quality : 42);
    EXPECT_EQ(d.IconSizes, k == "IconSizes" ? defaults.IconSizes : c.IconSizes);
    EXPECT_EQ(d.Pattern, k == "Pattern" ? defaults.Pattern : "small-*");
    EXPECT_EQ(d.Size.Mode, k == "SizeMode" ? defaults.Size.Mode : TSizeMode::Fit);
    EXPECT_EQ(d.Size.Width, k == "Width" ? defaults.Size.Width : 1366);
    EXPECT_EQ(d.Size.Percent, k == "Percent" ? defaults.Size.Percent : 25);
    EXPECT_EQ(d.Size.OnlyShrink, k == "OnlyShrink" ? defaults.Size.OnlyShrink : false);
    // Strip was saved as true and the default is false (see first.Strip), so it reads true unless
    // its own key is the damaged one.
    EXPECT_EQ(d.Strip, k != "Strip");
  }
}

// The ICO target shows no Size page, while index 0 does.
TEST(Choices, WindowTabsAndWritableTargets) {
  EXPECT_FALSE(FormatTabs(7).Size);  // ICO keeps its icon sizes
  EXPECT_TRUE(FormatTabs(0).Size);
  // A target counts as writable exactly when its codec has a Write function; the index one past
  // the last target is not writable.
  for (int i = 0; i < kTargetFormatCount; ++i)
    EXPECT_EQ(TargetWritable(i), IECodecFor(TargetFormat(i)->FileType).Write != nullptr) << i;
  EXPECT_FALSE(TargetWritable(kTargetFormatCount));
}

// The window's Size page and strip box reach the batch as --resize and --strip do.
TEST(Choices, WindowBatchResizesAndStrips) {
  // The picture is a 640 x 400 gradient (x + y wrapping in a byte), saved as JPEG with EXIF make
  // and GPS entries, so that stripping can be seen to remove them.
  TScratchDir dir;
  {
    TImageIO io;
    io.IEBitmap().Allocate(640, 400, ie24RGB);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640 * 3; ++x) io.IEBitmap().GetScanLine(y)[x] = std::uint8_t(x + y);
    TIOParamsVals& p = io.IOParams();
    p.EXIF_HASEXIF = true;
    p.EXIF_MAKE = "Pravik camera";
    p.EXIF_GPSLATITUDEREF = "N";
    p.EXIF_GPSLATITUDEDEGREES = 50;
    io.SaveToFile(dir.Path("photo.jpg"));
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  TFakeWindow w;
  // The handoff names photo.jpg in the scratch folder; with the name pattern "*" and PNG chosen,
  // the output is photo.png in the same folder.
  TmainDlg dlg{w.Ports()};
  w.clipboard.Block = MakeHandoff({"photo.jpg"}, dir.Folder());
  ASSERT_TRUE(dlg.ReadHandoff());
  w.r_Format.ItemIndex = 6;  // PNG
  w.txtName.Text = "*";
  w.sizePage.Choice = {.Mode = TSizeMode::Fit, .Width = 100, .Height = 100};
  w.chkStrip.Checked = true;
  dlg.btnConvertClick(nullptr);
  TImageIO out;
  out.LoadFromFile(dir.Path("photo.png"));
  ASSERT_FALSE(out.AbortFlag) << out.AbortReason;
  // 100 x 63 is the same fit as in the SizePage test: 640 x 400 scaled by 100/640.
  EXPECT_EQ(out.IEBitmap().GetWidth(), 100);
  EXPECT_EQ(out.IEBitmap().GetHeight(), 63);
  EXPECT_FALSE(out.IOParams().EXIF_HASEXIF);

  w.r_Format.ItemIndex = 7;  // ICO: the Size page does not apply
  dlg.btnConvertClick(nullptr);
  TImageIO icon;
  icon.LoadFromFile(dir.Path("photo.ico"));
  // The icon's first image is 64 wide, not the 100 the Size page still asks for.
  EXPECT_EQ(icon.IEBitmap().GetWidth(), 64);
}

}  // namespace
}  // namespace pravik::testing

// The converter's whole path for one input, as the command line runs it: the
// batch engine loads the file by content and writes it to one target format.
// The target and the batch's options (resize, frames, strip, orientation,
// quality, icon sizes) come from a hash of the input's first bytes and its
// size, so that every input costs one conversion and a whole image file (the
// replayed corpus) is read unchanged; growing or cutting an input moves it to
// another target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "app/main.h"
#include "app/targets.h"
#include "imageio/base/limits.h"

namespace {

using namespace pravik;

class TQuietMessages : public IMessageBox {
 public:
  int ShowMessage(const std::string&, const std::string&, int) override { return idOK; }
};

class TQuietApplication : public IApplication {
 public:
  void ProcessMessages() override {}
  void Terminate() override {}
  void SetOnException(std::function<void()>) override {}
};

// The resizes a user would ask for, each through a different branch of the
// geometry; none keeps the picture's size.
constexpr const char* kGeometries[] = {"50%", "64x64", "40x30!", "120x90>", "300x300<", "7%", "x33"};

std::uint64_t Selector(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull ^ size;  // FNV-1a, seeded with the size
  for (std::size_t i = 0; i < size && i < 32; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

TBatchSettings SettingsFor(std::uint64_t h) {
  auto take = [&h](std::uint64_t n) {
    const auto v = static_cast<int>(h % n);
    h /= n;
    return v;
  };
  TBatchSettings s;
  s.FormatIndex = take(kTargetFormatCount);
  s.Target.Quality = take(4) == 0 ? std::optional<int>() : std::optional<int>(take(101));
  for (bool& size : s.Target.IconSizes) size = take(2) == 0;
  s.Frames = static_cast<TFrameChoice>(take(3));
  s.FrameNumber = 1 + take(3);
  s.Picture.Strip = take(2) == 1;
  s.Picture.AutoOrient = take(4) != 0;
  s.Picture.PreserveDates = false;
  const int geometry = take(2 * std::size(kGeometries));  // half the time no resize
  if (geometry < int(std::size(kGeometries))) s.Picture.Resize = ParseGeometry(kGeometries[geometry]);
  return s;
}

// A folder of this process's own, gone when it ends: the input goes in, the
// outputs come out.
struct TWorkFolder {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("pravik-convert-fuzz-" + std::to_string(::getpid()));
  TWorkFolder() { std::filesystem::create_directories(Path / "out"); }
  ~TWorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

const std::filesystem::path& WorkFolder() {
  static const TWorkFolder folder;
  return folder.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  // Writers scale and quantize whole images: small decodes keep each run short.
  iegMaxDecodedBytes = std::int64_t(16) << 20;
  const fs::path& folder = WorkFolder();
  {
    std::FILE* f = std::fopen((folder / "in").c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  TQuietMessages messages;
  TQuietApplication application;
  TMainDlgPorts ports;
  ports.messages = &messages;
  ports.application = &application;
  TmainDlg dlg(ports);
  const TBatchSettings settings = SettingsFor(Selector(data, size));
  dlg.Settings = [&settings] { return settings; };
  dlg.ConfirmReplace = [](const std::string&) { return true; };
  dlg.FreshRecordPerFile = true;
  dlg.ConvertFile(folder.string() + "/", "in", (folder / "out").string() + "/");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / "out", ec)) fs::remove_all(entry.path(), ec);
  return 0;
}

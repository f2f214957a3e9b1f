// Private to the front: the sound save. A file is written as a temporary
// file beside its target and put in place only when the writer succeeded;
// otherwise (or when dropped) the temporary file is removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "image/os.h"
#include "imageio/base/stream.h"

namespace pravik {

// The temporary file sits beside the target, named ".pravik-<12 hex digits>.tmp"
// whatever the target's name: it fits wherever the target's name fits, and a
// person who finds one left by a killed process knows where it came from.
class TIESafeTarget {
 public:
  TIESafeTarget(const std::string& fileName, bool replace)
      : target_(IEPathFromUTF8(fileName)), name_(fileName), replace_(replace) {
    std::filesystem::path dir = target_.parent_path();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
      const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
      const unsigned long long tag = stamp ^ (static_cast<unsigned long long>(counter.fetch_add(1)) << 40) ^
                                     reinterpret_cast<std::uintptr_t>(this);
      char tmp[40];
      std::snprintf(tmp, sizeof tmp, ".pravik-%012llx.tmp", tag & 0xFFFFFFFFFFFFull);
      temp_ = dir / tmp;
      const std::string tempName = IEPathToUTF8(temp_);
      try {
        stream_ = std::make_unique<TFileStream>(tempName, TFileMode::fmCreateNew);
        return;
      } catch (const EFCreateError& e) {
        if (attempt < 8 && IEFileExists(tempName)) continue;  // name taken: try another
        // Report the target, not our temporary name.
        const std::string prefix = "Cannot create file \"" + IEExpandFileName(tempName) + "\". ";
        const std::string what = e.what();
        const std::string why = what.compare(0, prefix.size(), prefix) == 0 ? what.substr(prefix.size()) : what;
        throw EFCreateError("Cannot create file \"" + IEExpandFileName(name_) + "\". " + why);
      }
    }
  }

  ~TIESafeTarget() {
    if (stream_) {
      stream_->Close();
      stream_.reset();
      RemoveTemp();
    }
  }

  TFileStream& Stream() { return *stream_; }

  // Closes the temporary file and, when ok, puts it in place. Returns "" when
  // done, else why the target was left as it was. Raises EFCreateError when
  // the file system refuses the move.
  std::string Commit(bool ok) {
    const bool closed = stream_->Close();
    stream_.reset();
    if (!ok || !closed) {
      RemoveTemp();
      return closed ? std::string() : "could not finish writing \"" + name_ + "\" (disk full?)";
    }
    std::error_code ec;
    // A link at the target is replaced itself, never the file it points to.
    const auto status = std::filesystem::symlink_status(target_, ec);
    if (replace_ && !ec && std::filesystem::is_regular_file(status)) {
      // Renaming over a file needs only the folder's permission; a file the
      // user could not write to is not theirs to replace.
      if (!IEUserCanWrite(target_)) {
        RemoveTemp();
        return name_ + " is read-only";
      }
      std::filesystem::permissions(temp_, status.permissions(), ec);  // a replaced file keeps its permissions
    }
    ec = IEMoveFile(temp_, target_, replace_);
    if (ec) {
      RemoveTemp();
      if (ec == std::errc::file_exists) return name_ + " appeared meanwhile and was kept";
      throw EFCreateError("Cannot create file \"" + IEExpandFileName(name_) + "\". " + ec.message());
    }
    return {};
  }

 private:
  void RemoveTemp() {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::string name_;
  bool replace_;
  std::unique_ptr<TFileStream> stream_;
};

}  // namespace pravik

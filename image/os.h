// The few operating-system services the library needs: physical memory size,
// the temporary folder and its free space, delete-on-close temporary files for
// file-backed rows, and the file-system operations that a safe save needs
// (putting a finished file in place with or without replacing, whether the
// user may write a file, a file's identity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace pravik {

// Total physical memory in bytes, or -1 when it cannot be found.
std::int64_t IETotalPhysicalMemory();

// Moves the file from over to. With replace false the move is exclusive: when
// to exists (a file, a link, anything) nothing moves and the result is
// std::errc::file_exists, even if to appeared a moment ago. Returns the error,
// or an empty code.
std::error_code IEMoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// True when the user running us may open the existing file at path for
// writing (read-only files and files of others without write permission give
// false); false too when it cannot be found.
bool IEUserCanWrite(const std::filesystem::path& path);

// A text that is the same for two names of one file (hard links, other
// spellings) and differs for different files; "" when path does not exist.
// A symbolic link at path is itself the file (it is not followed).
std::string IEFileIdentity(const std::filesystem::path& path);

// Gives to the modification time of from (on Windows its creation time too).
// Returns the error, or an empty code.
std::error_code IECopyFileTimes(const std::filesystem::path& from, const std::filesystem::path& to);

// A temporary file of a fixed size, removed by the system when closed and when
// the process ends, however it ends.
class TIETempFile {
 public:
  // Creates "<dir>IMG-XXXXXXXX.tmp" of exactly size bytes (zero-filled), or
  // returns null; never throws. dir empty means the system's temporary folder.
  static std::unique_ptr<TIETempFile> Create(const std::string& dir, std::int64_t size);
  ~TIETempFile();
  TIETempFile(const TIETempFile&) = delete;
  TIETempFile& operator=(const TIETempFile&) = delete;

  bool ReadAt(std::int64_t offset, void* buffer, std::size_t count);
  bool WriteAt(std::int64_t offset, const void* buffer, std::size_t count);
  const std::string& Name() const { return name_; }
  std::int64_t Size() const { return size_; }

 private:
  TIETempFile() = default;
  int fd_ = -1;
  std::string name_;
  std::int64_t size_ = 0;
};

}  // namespace pravik

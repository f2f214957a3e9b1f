// The one file of the library that talks to the operating system directly.
#include "image/os.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <cstdio>  // renameat2
#include <unistd.h>
#endif

namespace pravik {

// Returns bytes. On POSIX it is the page count times the page size: for example, 4,194,304 pages
// of 4096 bytes give 17,179,869,184.
std::int64_t IETotalPhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return -1;
  return static_cast<std::int64_t>(status.ullTotalPhys);
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return -1;
  return static_cast<std::int64_t>(pages) * pageSize;
#endif
}

std::error_code IEMoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  std::error_code ec;
  // With replace, std::filesystem::rename overwrites an existing target, so only the exclusive
  // move needs system-specific calls.
  if (replace) {
    std::filesystem::rename(from, to, ec);
    return ec;
  }
#ifdef _WIN32
  // Flags 0 leave out MOVEFILE_REPLACE_EXISTING, so the move fails when to exists. Both "exists"
  // codes map to std::errc::file_exists, so callers test a single value.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return ec;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(err), std::system_category());
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ec;
  // EINVAL or ENOSYS mean the kernel or file system lacks RENAME_NOREPLACE. Any other errno,
  // EEXIST included, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
  // File systems without the exclusive rename: a hard link fails when the
  // name is taken, and is as atomic.
  if (::link(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  ::unlink(from.c_str());
  return ec;
#endif
}

bool IEUserCanWrite(const std::filesystem::path& path) {
#ifdef _WIN32
  // Only the read-only attribute is consulted. A path whose attributes cannot be read gives false.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
#else
  // access checks the calling user's permission bits and also fails when the path does not exist.
  return ::access(path.c_str(), W_OK) == 0;
#endif
}

std::string IEFileIdentity(const std::filesystem::path& path) {
#ifdef _WIN32
  // Access 0 requests no data rights, only metadata. BACKUP_SEMANTICS lets directories open, and
  // OPEN_REPARSE_POINT keeps a link from being followed.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return {};
  // Volume serial and the two halves of the file index, separated by colons so adjacent numbers
  // cannot run together into the same text.
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
#else
  struct stat st {};
  // lstat rather than stat, so a symbolic link reports its own device and inode.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
#endif
}

std::error_code IECopyFileTimes(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  auto open = [](const std::filesystem::path& p, DWORD access) {
    return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  auto lastError = [] { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); };
  // The source is closed before the destination is opened, and every path closes each handle it
  // opened.
  HANDLE src = open(from, FILE_READ_ATTRIBUTES);
  if (src == INVALID_HANDLE_VALUE) return lastError();
  FILETIME created{}, accessed{}, written{};
  const bool got = GetFileTime(src, &created, &accessed, &written) != 0;
  std::error_code ec = got ? std::error_code() : lastError();
  CloseHandle(src);
  if (ec) return ec;
  HANDLE dst = open(to, FILE_WRITE_ATTRIBUTES);
  if (dst == INVALID_HANDLE_VALUE) return lastError();
  // nullptr for the access time leaves the destination's last-access time unchanged.
  if (SetFileTime(dst, &created, nullptr, &written) == 0) ec = lastError();
  CloseHandle(dst);
  return ec;
#else
  std::error_code ec;
  // Only the modification time is copied. The second call runs only when the first succeeded, so
  // ec holds whichever failed first.
  const auto time = std::filesystem::last_write_time(from, ec);
  if (!ec) std::filesystem::last_write_time(to, time, ec);
  return ec;
#endif
}

namespace {

// Reserve kept free on the temporary drive, so file-backed images never fill it.
constexpr std::uint64_t kDiskReserve = 128'000'000;

std::filesystem::path TempDir(const std::string& dir) {
  std::error_code ec;
  // The bytes of dir are taken as UTF-8 and used as given, without checking that the folder
  // exists.
  if (!dir.empty()) return std::filesystem::path(std::u8string(dir.begin(), dir.end()));
  auto p = std::filesystem::temp_directory_path(ec);
  // Falls back to the current directory when the system temporary folder cannot be determined.
  return ec ? std::filesystem::path(".") : p;
}

int OpenExclusive(const std::filesystem::path& path) {
#ifdef _WIN32
  int fd = -1;
  // _O_TEMPORARY: the system deletes the file when the last handle closes,
  // including when the process dies.
  _wsopen_s(&fd, path.wstring().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED,
            _SH_DENYRW, _S_IREAD | _S_IWRITE);
  return fd;
#else
  // O_EXCL makes creation fail with EEXIST when the name is taken, which Create uses to try
  // another name. Mode 0600 gives read and write to the owner only.
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
#endif
}

}  // namespace

std::unique_ptr<TIETempFile> TIETempFile::Create(const std::string& dir, std::int64_t size) {
  // Everything runs inside a try, so filesystem or allocation exceptions become a null return and
  // Create never throws.
  try {
    if (size < 0) return nullptr;
    const std::filesystem::path folder = TempDir(dir);
    std::error_code ec;
    const auto space = std::filesystem::space(folder, ec);
    if (ec) return nullptr;
    // Compared as unsigned: a drive with less than the reserve free refuses everything.
    if (space.available - kDiskReserve < static_cast<std::uint64_t>(size)) return nullptr;

    std::random_device seed;
    std::mt19937 gen(seed());
    // Values 0 to 2147483646 always fit eight hex digits: for example, 255 gives IMG-000000FF.tmp.
    std::uniform_int_distribution<std::uint32_t> dist(0, 2147483646u);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char leaf[32];
      std::snprintf(leaf, sizeof leaf, "IMG-%08X.tmp", dist(gen));
      const std::filesystem::path path = folder / leaf;
      const int fd = OpenExclusive(path);
      if (fd < 0) {
        // A taken name is retried with a new random number, up to 100 times. Any other open error
        // gives up at once.
        if (errno == EEXIST) continue;
        return nullptr;
      }
      // The descriptor belongs to the object before sizing, so a null return after this point
      // closes it through the destructor.
      std::unique_ptr<TIETempFile> file(new TIETempFile);
      file->fd_ = fd;
      {
        const std::u8string u8 = path.u8string();
        file->name_.assign(u8.begin(), u8.end());
      }
      file->size_ = size;
#ifdef _WIN32
      // _chsize_s extends the new, empty file to size bytes, filled with zeros.
      if (_chsize_s(fd, size) != 0) return nullptr;
#else
      // Unlinked at once: the rows stay reachable through fd, and nothing is
      // left behind if the process ends early.
      ::unlink(path.c_str());
      // ftruncate extends the file, and the added bytes read as zeros.
      if (::ftruncate(fd, size) != 0) return nullptr;
#endif
      return file;
    }
  } catch (...) {
  }
  return nullptr;
}

TIETempFile::~TIETempFile() {
  if (fd_ >= 0) {
#ifdef _WIN32
    _close(fd_);
#else
    ::close(fd_);
#endif
  }
}

namespace {

// One read or write of up to count bytes at offset: the bytes moved, or <= 0.
// The CRT has no positioned I/O and takes an unsigned count: seek, then move
// at most 1 GiB.
#ifdef _WIN32
unsigned Chunk(std::size_t count) { return static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count); }
std::int64_t ReadSome(int fd, char* p, std::size_t count, std::int64_t offset) {
  // A seek that lands anywhere but offset reports -1, which MoveAll treats as failure.
  return _lseeki64(fd, offset, SEEK_SET) == offset ? _read(fd, p, Chunk(count)) : -1;
}
std::int64_t WriteSome(int fd, const char* p, std::size_t count, std::int64_t offset) {
  return _lseeki64(fd, offset, SEEK_SET) == offset ? _write(fd, p, Chunk(count)) : -1;
}
#else
// pread and pwrite take the offset directly and leave the shared file position untouched, so no
// seek is needed.
std::int64_t ReadSome(int fd, char* p, std::size_t count, std::int64_t offset) { return ::pread(fd, p, count, offset); }
std::int64_t WriteSome(int fd, const char* p, std::size_t count, std::int64_t offset) {
  return ::pwrite(fd, p, count, offset);
}
#endif

// Repeats a short read or write until all count bytes have moved.
template <class Byte, class Op>
bool MoveAll(int fd, Byte* p, std::size_t count, std::int64_t offset, Op op) {
  while (count > 0) {
    const std::int64_t n = op(fd, p, count, offset);
    // Zero counts as failure too: a read at end of file or a write that moves nothing would
    // otherwise loop forever.
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool TIETempFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
  // The range is checked against the fixed size. With size_ 100, offset 90 and count 10 passes,
  // but count 11 fails.
  if (offset < 0 || offset + static_cast<std::int64_t>(count) > size_) return false;
  return MoveAll(fd_, static_cast<char*>(buffer), count, offset, ReadSome);
}

bool TIETempFile::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  // The same range rule applies to writes, so a write can never grow the file beyond the size
  // chosen at creation.
  if (offset < 0 || offset + static_cast<std::int64_t>(count) > size_) return false;
  return MoveAll(fd_, static_cast<const char*>(buffer), count, offset, WriteSome);
}

}  // namespace pravik

/*
 * Tests the stream layer: file streams opened in different TFileMode values, growable and
 * read-only memory streams, the SafeStreamWrite helper, and the file-name helpers. Each test makes
 * its files inside a ScratchDir and checks them through ReadBytes and WriteBytes rather than
 * through the stream under test, so a stream fault cannot hide its own effect. Cursor positions
 * and sizes are checked after seeks and writes to pin down where each stream leaves its cursor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "imageio/base/stream.h"
#include "imageio_test_util.h"

namespace pravik {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

TEST(FileStreamTest, UnicodeNameRoundTrip) {
  ScratchDir dir;
  // Cyrillic, accented Latin, CJK and an emoji outside the BMP.
  const std::string name = dir.File("\xD0\xBA\xD0\xBE\xD1\x82-caf\xC3\xA9-\xE7\x8C\xAB-\xF0\x9F\x90\x88.bin");
  {
    // The inner block destroys the stream before the checks below, so the file is closed when it
    // is read back.
    TFileStream out(name, TFileMode::fmCreate);
    out.WriteBuffer("pixels", 6);
  }
  EXPECT_TRUE(IEFileExists(name));
  EXPECT_EQ(ReadBytes(name), Bytes("pixels"));
  // The folder listing shows the same name, so it was not mangled on the way.
  const auto entries = dir.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(dir.File(entries[0]), name);
}

TEST(FileStreamTest, OpenAndCreateErrorsNameTheFile) {
  ScratchDir dir;
  const std::string missing = dir.File("missing.bmp");
  try {
    TFileStream s(missing, TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    const std::string what = e.what();
    // rfind starting at position 0 is a prefix test: it returns 0 only when the message begins
    // with this text.
    EXPECT_EQ(what.rfind("Cannot open file \"", 0), 0u) << what;
    // The closing quote and period right after the name show that the whole file name is embedded,
    // followed by further text.
    EXPECT_NE(what.find("missing.bmp\". "), std::string::npos) << what;
  }
  const std::string noFolder = dir.File("no/such/folder/out.bmp");
  // A missing parent folder raises the create error rather than the open error, and an empty name
  // fails on open.
  EXPECT_THROW(TFileStream(noFolder, TFileMode::fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream("", TFileMode::fmOpenRead), EFOpenError);
}

TEST(FileStreamTest, CreateTruncatesAndCreateNewRefusesExisting) {
  ScratchDir dir;
  const std::string name = dir.File("a.bin");
  WriteBytes(name, Bytes("long old content"));
  {
    TFileStream s(name, TFileMode::fmCreate);
    EXPECT_EQ(s.GetSize(), 0);
    s.WriteBuffer("new", 3);
  }
  EXPECT_EQ(ReadBytes(name), Bytes("new"));
  // fmCreateNew refuses an existing file, and the second read shows that the refusal left the
  // file's content untouched.
  EXPECT_THROW(TFileStream(name, TFileMode::fmCreateNew), EFCreateError);
  EXPECT_EQ(ReadBytes(name), Bytes("new"));
}

TEST(FileStreamTest, MixedReadWriteSeekAndGap) {
  ScratchDir dir;
  const std::string name = dir.File("rw.bin");
  TFileStream s(name, TFileMode::fmCreate);
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Seek(2, soBeginning), 2);
  char two[2];
  s.ReadBuffer(two, 2);
  EXPECT_EQ(std::memcmp(two, "cd", 2), 0);
  s.WriteBuffer("XY", 2);  // a write right after a read
  // Reading 2 bytes from position 2 leaves the cursor at 4, and writing 2 more moves it to 6, so
  // reads and writes share one position.
  EXPECT_EQ(s.GetPosition(), 6);
  EXPECT_EQ(s.Seek(-6, soEnd), 0);
  // A seek before the start returns -1 and leaves the position where the previous seek put it,
  // which is 0.
  EXPECT_EQ(s.Seek(-1, soBeginning), -1);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Seek(8, soBeginning), 8);  // past the end: a write leaves a zero gap
  s.WriteBuffer("Z", 1);
  // Writing 1 byte at offset 8 makes the size 9, and bytes 6 and 7, never written, read back as
  // zero.
  EXPECT_EQ(s.GetSize(), 9);
  ASSERT_TRUE(s.Close());
  EXPECT_EQ(ReadBytes(name), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'X', 'Y', 0, 0, 'Z'}));
}

TEST(FileStreamTest, ReadOnlyStreamTakesNoWritesAndReadBufferRaisesAtEnd) {
  ScratchDir dir;
  const std::string name = dir.File("r.bin");
  WriteBytes(name, Bytes("xyz"));
  TFileStream s(name, TFileMode::fmOpenRead);
  EXPECT_EQ(s.GetSize(), 3);
  bool abort = false;
  // The write to a read-only stream fails, and it is reported only through the abort flag rather
  // than as an exception.
  SafeStreamWrite(s, abort, "q", 1);
  EXPECT_TRUE(abort);
  char buf[4];
  // Only 3 bytes exist, so ReadBuffer throws because it cannot fill the whole request.
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(MemoryStreamTest, ReadWriteSeekAndLimits) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.GetSize(), 5);
  EXPECT_EQ(m.Seek(0, soBeginning), 0);
  char buf[8] = {};
  // Read returns the count actually copied: 5 of the 8 bytes asked for, then 0 once at the end.
  EXPECT_EQ(m.Read(buf, 8), 5);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Seek(-1, soCurrent), 4);
  // From position 4, an offset of -10 would land at -6, so the seek returns -1.
  EXPECT_EQ(m.Seek(-10, soCurrent), -1);
  m.Seek(7, soBeginning);
  m.WriteBuffer("!", 1);
  // Writing at 7 past a size of 5 grows the buffer and fills bytes 5 and 6 with zero.
  EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, '!'}));

  TMemoryStream limited;
  limited.WriteLimit = 4;
  // WriteLimit caps the total size: Write takes 4 of 6 bytes and then 0, and WriteBuffer turns a
  // short write into an exception.
  EXPECT_EQ(limited.Write("abcdef", 6), 4);
  EXPECT_EQ(limited.Write("g", 1), 0);
  EXPECT_THROW(limited.WriteBuffer("h", 1), EWriteError);
}

TEST(MemoryStreamTest, ReadOnlyViewAndCopyFrom) {
  const char data[] = "0123456789";
  TReadOnlyMemoryStream view(data, 10);
  EXPECT_EQ(view.Write("x", 1), 0);
  view.Seek(3, soBeginning);
  TMemoryStream copy;
  // CopyFrom reads from the source's current position, 3, so a count of 4 copies "3456".
  EXPECT_EQ(copy.CopyFrom(view, 4), 4);
  EXPECT_EQ(copy.Bytes(), Bytes("3456"));
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(view, 0), 10);  // 0: the whole source
  // A count of 0 copied all 10 bytes despite the position of 7, and it left the view at its end,
  // so asking for one more byte throws.
  EXPECT_THROW(all.CopyFrom(view, 1), EReadError);
}

// SafeStreamWrite reports short and failing writes through the flag only.
TEST(SafeStreamWriteTest, ShortOrThrowingWritesSetTheFlag) {
  // A stream whose Write always throws, to show that SafeStreamWrite catches the exception.
  struct Throwing : TStream {
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t) override { throw std::runtime_error("device gone"); }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  } throwing;
  bool abort = false;
  SafeStreamWrite(throwing, abort, "x", 1);
  EXPECT_TRUE(abort);

  TMemoryStream m;
  m.WriteLimit = 2;
  abort = false;
  SafeStreamWrite(m, abort, "ab", 2);
  EXPECT_FALSE(abort);
  SafeStreamWrite(m, abort, "c", 1);
  // The limit of 2 is already full, so this write comes back short at 0 and sets the flag.
  EXPECT_TRUE(abort);
  abort = false;
  SafeStreamWrite(m, abort, "c", 0);  // nothing offered, nothing to report
  EXPECT_FALSE(abort);
}

TEST(FileNameTest, ExtensionAndExistence) {
  struct Case {
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"a.b.jpg", ".jpg"}, {"photo", ""}, {"C:\\pics.d\\photo", ""}, {"/x.d/y", ""}, {"C:x.PNG", ".PNG"},
      {"a.", "."},         {"dir/.hidden", ".hidden"},
  };
  // The extension starts at the last dot of the final name part, and a dot inside a folder name
  // does not count for either separator. Case is kept, and a bare trailing dot or a leading dot
  // both count.
  for (const Case& c : cases) EXPECT_EQ(IEExtractFileExt(c.name), c.ext) << c.name;

  ScratchDir dir;
  EXPECT_FALSE(IEFileExists(IEPathToUTF8(dir.Path())));  // a folder is not a file
  EXPECT_TRUE(IEDirectoryExists(IEPathToUTF8(dir.Path())));
  // An empty name never exists as a file.
  EXPECT_FALSE(IEFileExists(""));
}

}  // namespace
}  // namespace pravik

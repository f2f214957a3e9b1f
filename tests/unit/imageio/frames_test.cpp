// Every frame of a file, and documents of several images: the walk delivers
// each frame once, a document is written page by page and is either complete
// at its target or not there at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/imageio.h"
#include "imageio/base/stream.h"
#include "unit/imageio/imageio_test_util.h"

namespace pravik::testing {
namespace {

// A w x h ie24RGB image of one colour.
void Solid(TIEBitmap& b, int w, int h, TRGB c) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<TRGB*>(b.GetScanLine(y))[x] = c;
}

TRGB At(TIEBitmap& b, int x, int y) {
  if (b.GetPixelFormat() != ie24RGB) b.ConvertToPixelFormat(ie24RGB);
  return reinterpret_cast<TRGB*>(b.GetScanLine(y))[x];
}

const TRGB kColours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 80, 120}};

// A document of `pages` solid pages, sizes and colours by page.
void WriteDocument(TImageIO& io, const std::string& file, int type, int pages) {
  io.BeginDocument(file, type);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  for (int k = 0; k < pages; ++k) {
    Solid(io.IEBitmap(), 10 + k, 8 + k, kColours[k]);
    io.AddToDocument();
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(io.DocumentPages(), k + 1);
  }
  io.EndDocument();
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_FALSE(io.DocumentOpen());
}

struct Frame {
  int Index, Count, Width, Height;
  TRGB Colour;
};

std::vector<Frame> Walk(TImageIO& io, const std::string& file, bool asStored = false) {
  std::vector<Frame> frames;
  io.LoadEveryFrame(file, asStored, [&](int index, int count) {
    TIEBitmap& b = io.IEBitmap();
    frames.push_back({index, count, b.GetWidth(), b.GetHeight(), At(b, 0, 0)});
    return true;
  });
  return frames;
}

// The pages of a TIFF document come back one by one, each once.
TEST(EveryFrame, MultiPageTIFFAndDCXDeliverEachPageOnce) {
  ScratchDir dir;
  TImageIO io;
  WriteDocument(io, dir.File("three.tif"), ioTIFF, 3);

  // A DCX of three PCX pages: the directory, then the pages.
  std::vector<std::vector<std::uint8_t>> pages;
  for (int k = 0; k < 3; ++k) {
    TImageIO page;
    Solid(page.IEBitmap(), 10 + k, 8 + k, kColours[k]);
    TMemoryStream s;
    page.SaveToStreamPCX(s);
    ASSERT_FALSE(page.AbortFlag);
    pages.push_back(s.Bytes());
  }
  std::vector<std::uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A};
  std::uint32_t at = 4 + 4 * 1024;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dcx.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& p : pages) {
    put32(at);
    at += static_cast<std::uint32_t>(p.size());
  }
  dcx.resize(4 + 4 * 1024, 0);
  for (const auto& p : pages) dcx.insert(dcx.end(), p.begin(), p.end());
  WriteBytes(dir.File("three.dcx"), dcx);

  for (const char* name : {"three.tif", "three.dcx"}) {
    SCOPED_TRACE(name);
    const std::vector<Frame> frames = Walk(io, dir.File(name));
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(frames[k].Index, k);
      EXPECT_EQ(frames[k].Count, 3);
      EXPECT_EQ(frames[k].Width, 10 + k);
      EXPECT_EQ(frames[k].Height, 8 + k);
      EXPECT_EQ(frames[k].Colour, kColours[k]);
    }
  }
}

TEST(EveryFrame, StillImageIsOneFrameAndTheCallbackCanStop) {
  ScratchDir dir;
  TImageIO io;
  Solid(io.IEBitmap(), 4, 4, kColours[0]);
  io.SaveToFile(dir.File("one.bmp"));
  const std::vector<Frame> one = Walk(io, dir.File("one.bmp"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Count, 1);

  WriteDocument(io, dir.File("three.tif"), ioTIFF, 3);
  int calls = 0;
  io.LoadEveryFrame(dir.File("three.tif"), false, [&](int, int) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(io.AbortFlag);
}

// An animation in code: frame k a solid rectangle at (k, k), frame 1 half
// transparent (its right half), with its own delay and disposal.
void WriteAnimation(const std::string& file, int frames, int loops) {
  TFileStream s(file, TFileMode::fmCreate);
  auto anim = GIFAnimationCreate(s);
  for (int k = 0; k < frames; ++k) {
    TIOParamsVals params;
    params.GIF_LOOPCOUNT = loops;
    params.GIF_XPOS = params.GIF_YPOS = k;
    params.GIF_DELAYTIME = 10 * (k + 1);
    params.GIF_ACTION = k == 1 ? ioGIF_RestorePrev : ioGIF_None;
    TIEBitmap b;
    Solid(b, 6 - k, 5 - k, kColours[k]);
    if (k == 1) {
      TIEBitmap& a = *b.GetAlphaChannel();
      for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) a.GetScanLine(y)[x] = x < 2 ? 255 : 0;
    }
    TProgressRec p;
    bool abort = false;
    p.AbortFlag = &abort;
    GIFAnimationAdd(*anim, s, b, params, p);
    ASSERT_FALSE(abort);
  }
  TProgressRec p;
  bool abort = false;
  p.AbortFlag = &abort;
  GIFAnimationClose(*anim, s, p);
  ASSERT_FALSE(abort);
}

TEST(EveryFrame, GIFFramesAsStoredAndComposed) {
  ScratchDir dir;
  WriteAnimation(dir.File("a.gif"), 3, 5);
  TImageIO io;
  struct Seen {
    int X, Y, W, H, Delay, Action, Loops;
    bool Alpha;
  };
  for (bool asStored : {true, false}) {
    SCOPED_TRACE(asStored);
    std::vector<Seen> seen;
    io.LoadEveryFrame(dir.File("a.gif"), asStored, [&](int index, int count) {
      EXPECT_EQ(count, 3);
      EXPECT_EQ(index, static_cast<int>(seen.size()));
      const TIOParamsVals& p = io.IOParams();
      TIEBitmap& b = io.IEBitmap();
      seen.push_back({p.GIF_XPOS, p.GIF_YPOS, b.GetWidth(), b.GetHeight(), p.GIF_DELAYTIME, p.GIF_ACTION,
                      p.GIF_LOOPCOUNT, b.GetHasAlphaChannel()});
      if (asStored && index == 1) {
        // Its right part is transparent, alpha 0.
        EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(0)[0], 255);
        EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(0)[3], 0);
      }
      if (!asStored && index == 2) {
        // Frame 1 restored what it covered: frame 0 shows around frame 2.
        EXPECT_EQ(At(b, 1, 1), kColours[0]);
        EXPECT_EQ(At(b, 2, 2), kColours[2]);
      }
      b.FreeImage();  // the walk must not depend on what it handed over
      return true;
    });
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(seen.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(seen[k].Delay, 10 * (k + 1));
      EXPECT_EQ(seen[k].Loops, 5);
      if (asStored) {
        EXPECT_EQ(seen[k].X, k);
        EXPECT_EQ(seen[k].Y, k);
        EXPECT_EQ(seen[k].W, 6 - k);
        EXPECT_EQ(seen[k].H, 5 - k);
        EXPECT_EQ(seen[k].Action, k == 1 ? ioGIF_RestorePrev : ioGIF_None);
        EXPECT_EQ(seen[k].Alpha, k == 1);
      } else {
        EXPECT_EQ(seen[k].X, 0);
        EXPECT_EQ(seen[k].W, 6);  // the logical screen: frame 0's rectangle
        EXPECT_EQ(seen[k].H, 5);
        EXPECT_EQ(seen[k].Action, ioGIF_DrawBackground);
      }
    }
  }
}

TEST(EveryFrame, GIFWithACutThirdFrameDeliversTwoThenFails) {
  ScratchDir dir;
  WriteAnimation(dir.File("a.gif"), 3, 0);
  const std::vector<std::uint8_t> whole = ReadBytes(dir.File("a.gif"));
  // Frame 2 is the last image: its control extension, descriptor, local
  // colour table, then the code size byte and its data.
  std::size_t control = 0;
  for (std::size_t i = 0; i + 1 < whole.size(); ++i)
    if (whole[i] == 0x21 && whole[i + 1] == 0xF9) control = i;
  const std::size_t descriptor = control + 8;
  ASSERT_EQ(whole[descriptor], 0x2C);
  const std::size_t data = descriptor + 10 + 3 * (std::size_t(2) << (whole[descriptor + 9] & 7));
  struct Case {
    const char* Where;
    std::size_t Keep;
  } cases[] = {{"in the descriptor", descriptor + 4}, {"in the colour table", descriptor + 12},
               {"in the image data", data + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    WriteBytes(dir.File("cut.gif"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + c.Keep));
    TImageIO io;
    const std::vector<Frame> frames = Walk(io, dir.File("cut.gif"), true);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_NE(io.AbortReason.find("truncated GIF"), std::string::npos) << io.AbortReason;
  }
}

TEST(Documents, EveryFormatWritesItsPages) {
  ScratchDir dir;
  TImageIO io;
  struct Case {
    int Type;
    const char* Name;
    const char* Mark;  // in the file
  } cases[] = {{ioTIFF, "d.tif", "II*"}, {ioGIF, "d.gif", "GIF89a"}, {ioPDF, "d.pdf", "/Count 3"},
               {ioPS, "d.ps", "%%Pages: 3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDocument(io, dir.File(c.Name), c.Type, 3);
    const std::vector<std::uint8_t> bytes = ReadBytes(dir.File(c.Name));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(c.Mark), std::string::npos);
    if (c.Type == ioTIFF || c.Type == ioGIF) {
      const std::vector<Frame> frames = Walk(io, dir.File(c.Name), true);
      ASSERT_EQ(frames.size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(frames[k].Colour, kColours[k]);
    }
  }
  EXPECT_EQ(dir.Entries().size(), 4u);  // no temporary file left
}

// Every way a document ends without being finished leaves no file, and no
// temporary file either.
TEST(Documents, UnfinishedDocumentsLeaveNoFile) {
  struct Case {
    const char* Name;
    int Type;
    int Fault;  // 0 dropped, 1 destroyed, 2 no pages, 3 empty image, 4 stopped by the user
  } cases[] = {{"dropped", ioPDF, 0}, {"destroyed", ioGIF, 1}, {"no pages", ioTIFF, 2},
               {"empty image", ioPS, 3}, {"stopped", ioTIFF, 4}, {"stopped gif", ioGIF, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    const std::string file = dir.File("doc");
    {
      TImageIO io;
      io.BeginDocument(file, c.Type);
      ASSERT_TRUE(io.DocumentOpen());
      Solid(io.IEBitmap(), 30, 30, kColours[0]);
      if (c.Fault != 2) io.AddToDocument();
      switch (c.Fault) {
        case 0:
          io.DropDocument();
          break;
        case 2:
          io.EndDocument();
          EXPECT_TRUE(io.AbortFlag);
          break;
        case 3:
          io.IEBitmap().FreeImage();
          io.AddToDocument();
          EXPECT_TRUE(io.AbortFlag);
          EXPECT_FALSE(io.DocumentOpen());
          break;
        case 4:
          io.OnProgress = [&](void*, int per) {
            if (per > 0 && per < 100) io.AbortFlag = true;
          };
          io.AddToDocument();
          EXPECT_TRUE(io.AbortFlag);
          EXPECT_FALSE(io.DocumentOpen());
          io.EndDocument();  // nothing open any more
          EXPECT_TRUE(io.AbortFlag);
          break;
        default:
          break;
      }
    }
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(Documents, RefusedRequests) {
  ScratchDir dir;
  TImageIO io;
  Solid(io.IEBitmap(), 4, 4, kColours[0]);
  io.AddToDocument();
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "no document is open");
  EXPECT_EQ(io.DocumentPages(), 0);

  io.BeginDocument(dir.File("x.png"), ioPNG);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_FALSE(io.DocumentOpen());
  EXPECT_TRUE(TImageIO::HoldsSeveralImages(ioGIF));
  EXPECT_FALSE(TImageIO::HoldsSeveralImages(ioPNG));

  // A file that appears while the document is written is kept when nothing
  // may be replaced.
  io.SaveReplaces = false;
  io.BeginDocument(dir.File("d.pdf"), ioPDF);
  io.AddToDocument();
  WriteBytes(dir.File("d.pdf"), Bytes("theirs"));
  io.EndDocument();
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(ReadBytes(dir.File("d.pdf")), Bytes("theirs"));
  EXPECT_EQ(dir.Entries().size(), 1u);
}

}  // namespace
}  // namespace pravik::testing

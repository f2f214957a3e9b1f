// The window's routes for several frames and for one document: a
// multi-page source keeps its pages in a target that holds several, "Combine
// into one file" writes the selection as one document named after the first
// file, and a combine that fails or is cancelled leaves nothing behind. Real
// codecs, small pictures made in the test.
#include <gtest/gtest.h>

#include "app/handoff.h"
#include "fakes.h"

namespace pravik::testing {
namespace {

// Positions in the r_Format radio group, assigned to ItemIndex.
constexpr int kGIF = 2, kTIFF = 4, kPNG = 6, kPDF = 13;

// Every byte of each row gets the value, so each pixel is the grey (value, value, value).
void Picture(TImageIO& io, int width, int height, std::uint8_t value) {
  io.IEBitmap().Allocate(width, height, ie24RGB);
  for (int y = 0; y < height; ++y) std::fill_n(io.IEBitmap().GetScanLine(y), width * 3, value);
}

// A TIFF with one page per value, each page w x h of that grey.
void MultiPageTiff(const std::string& path, const std::vector<std::uint8_t>& values, int w = 8, int h = 6) {
  TImageIO io;
  // The first page creates the file and each later one is inserted at index i, so pages follow the
  // order of values.
  for (std::size_t i = 0; i < values.size(); ++i) {
    Picture(io, w, h, values[i]);
    io.IOParams().TIFF_IMAGEINDEX = static_cast<int>(i);
    if (i == 0) io.SaveToFileTIFF(path);
    else io.InsertToFileTIFF(path);
    // A failed ASSERT returns only from this helper; the calling test carries on.
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
}

void Still(const std::string& path, std::uint8_t value) {
  TImageIO io;
  Picture(io, 6, 4, value);
  io.SaveToFile(path);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
}

int FrameCount(const std::string& path) {
  TImageIO io;
  io.ParamsFromFile(path);
  // Gives -1 when the file cannot be read; a count below 1 is taken as one image.
  return io.AbortFlag ? -1 : std::max(io.IOParams().IMAGECOUNT(), 1);
}

// Member order matters: dlg is built from w's ports, so w has to be declared before it.
class Frames : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& files) {
    // The handoff lists bare names together with the scratch folder, so the dialog reads from and
    // writes to that folder.
    w.clipboard.Block = MakeHandoff(files, dir.Folder());
    ASSERT_TRUE(dlg.ReadHandoff());
  }
  std::vector<std::string> Texts() const { return w.messages.Texts(); }

  TScratchDir dir;
  TFakeWindow w;
  TmainDlg dlg{w.Ports()};
};

TEST_F(Frames, MultiPageSourceKeepsEveryPageWhereTheTargetHoldsSeveral) {
  MultiPageTiff(dir.Path("scan.tif"), {10, 120, 240});
  Start({"scan.tif"});
  // GIF and TIFF both hold several frames, so both must keep all three pages.
  for (int format : {kGIF, kTIFF}) {
    w.r_Format.ItemIndex = format;
    const TFileResult r = dlg.ConvertFile(dir.Folder(), "scan.tif", dir.Folder());
    ASSERT_EQ(r.Status, TFileStatus::Converted) << r.Reason;
    EXPECT_EQ(r.Warning, "");
    EXPECT_EQ(FrameCount(r.Target), 3) << r.Target;
    // Each page as it was, in order.
    TImageIO io;
    for (int page = 0; page < 3; ++page) {
      // The page has to be chosen before each load; otherwise every load would read the same page.
      io.IOParams().SetImageIndex(page);
      io.LoadFromFileAuto(r.Target);
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
      // For a grey pixel the green channel equals the page's value: 10, 120, then 240.
      EXPECT_EQ(io.IEBitmap().GetPixels(3, 3).g, std::vector<int>({10, 120, 240})[page]) << r.Target << " " << page;
    }
  }
  // A single-image target gets the first page and says so.
  w.r_Format.ItemIndex = kPNG;
  const TFileResult png = dlg.ConvertFile(dir.Folder(), "scan.tif", dir.Folder());
  EXPECT_EQ(png.Status, TFileStatus::Converted);
  EXPECT_EQ(png.Warning, "only frame 1 of 3 written");
}

TEST_F(Frames, CombineWritesOneDocumentNamedAfterTheFirstFile) {
  Still(dir.Path("b.bmp"), 30);
  Still(dir.Path("a.png"), 90);
  MultiPageTiff(dir.Path("c.tif"), {1, 2});
  Start({"b.bmp", "a.png", "c.tif"});
  w.r_Format.ItemIndex = kTIFF;
  w.txtName.Text = "all-*";
  w.chkCombine.Checked = true;

  dlg.btnConvertClick(nullptr);

  EXPECT_EQ(Texts(), (std::vector<std::string>{"Successful convert file(s)!"}));
  EXPECT_TRUE(w.application.Terminated);
  // The document is named after the first file in the list, b, not the first in alphabetical
  // order: "all-*" becomes all-b.tiff. The sources stay.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.png", "all-b.tiff", "b.bmp", "c.tif"}));
  // Four frames: one from each still, plus the two pages of c.tif.
  EXPECT_EQ(FrameCount(dir.Path("all-b.tiff")), 4);
  // barTotal ends at 3 because it counts source files, not frames.
  EXPECT_EQ(w.barTotal.Positions.back(), 3);
}

TEST_F(Frames, CombineCheckedForASingleImageTargetConvertsEachFile) {
  Still(dir.Path("a.bmp"), 30);
  Still(dir.Path("b.bmp"), 60);
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.chkCombine.Checked = true;  // the window disables it; a stale tick changes nothing
  dlg.btnConvertClick(nullptr);
  // Each file gets its own PNG, exactly as with Combine left unticked.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "a.png", "b.bmp", "b.png"}));
}

TEST_F(Frames, FailedCombineNamesTheFileAndLeavesNothing) {
  Still(dir.Path("a.bmp"), 30);
  // This file starts like a BMP but holds nothing a reader can load.
  dir.Write("b.bmp", "BM but nothing after it");
  Still(dir.Path("c.bmp"), 60);
  Start({"a.bmp", "b.bmp", "c.bmp"});
  w.r_Format.ItemIndex = kPDF;
  w.chkCombine.Checked = true;

  dlg.btnConvertClick(nullptr);

  // No a.pdf remains after the failure.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  const std::vector<std::string> texts = Texts();
  // Three messages are expected: one for b.bmp, one naming a.pdf as stopped by b.bmp's path, and a
  // summary of 0 converted and 2 failed.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("b.bmp", 0), 0u) << texts[0];
  EXPECT_NE(texts[1].find("a.pdf could not be converted"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find("stopped by " + dir.Path("b.bmp")), std::string::npos) << texts[1];
  EXPECT_EQ(texts[2], "0 of 3 file(s) converted, 2 failed.");
  EXPECT_TRUE(w.application.Terminated);
}

TEST_F(Frames, CancelledCombineLeavesNoDocument) {
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Still(dir.Path(name), 80);
  Start({"a.bmp", "b.bmp", "c.bmp"});
  w.r_Format.ItemIndex = kPDF;
  w.chkCombine.Checked = true;
  // The hook runs on each message pump; it cancels once, while the first file is counted and the
  // status reads "Saving...". The isStopped check keeps it from cancelling twice.
  w.application.OnProcessMessages = [&] {
    if (!dlg.isStopped && w.barTotal.Position == 1 && w.lblStatus.Caption == "Saving...") dlg.btnCancelClick(nullptr);
  };

  dlg.btnConvertClick(nullptr);

  EXPECT_TRUE(dlg.isStopped);
  // A cancelled combine shows no message and leaves only the three sources.
  EXPECT_TRUE(w.messages.Calls.empty());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
}

TEST_F(Frames, CombineDeclinedAtTheReplaceQuestionKeepsTheWindow) {
  Still(dir.Path("a.bmp"), 30);
  Still(dir.Path("b.bmp"), 60);
  dir.Write("a.pdf", "older document");
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPDF;
  w.chkCombine.Checked = true;
  // A single scripted answer, No, for the replace question; any later question would get the
  // default OK.
  w.messages.Answers = {idNo};

  dlg.btnConvertClick(nullptr);

  // The old file is untouched and the window stays open, so the user can choose again.
  EXPECT_EQ(dir.Read("a.pdf"), "older document");
  EXPECT_FALSE(w.application.Terminated);
  ASSERT_EQ(w.messages.Calls.size(), 1u);
  EXPECT_EQ(w.messages.Calls[0].Text, "Would you like to replace existing a.pdf file?");
}

}  // namespace
}  // namespace pravik::testing

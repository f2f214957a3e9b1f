// The Convert handler: the per-file loop, its reports, the replace check,
// progress, cancellation and the end of the batch, over fake codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/handoff.h"
#include "fakes.h"

namespace pravik::testing {
namespace {

constexpr int kPNG = 6;

class Batch : public ::testing::Test {
 protected:
  // Puts the handoff for files of the scratch folder on the clipboard and runs start-up.
  void Start(const std::vector<std::string>& files) {
    w.clipboard.Block = MakeHandoff(files, dir.Folder());
    ASSERT_TRUE(dlg.ReadHandoff());
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& c : w.messages.Calls) {
      if (c.Caption == "Error") {
        EXPECT_EQ(c.Flags, mbOK + mbIconExclamation) << c.Text;
        out.push_back(c.Text);
      }
    }
    return out;
  }
  bool SuccessShown() const {
    for (const auto& c : w.messages.Calls)
      if (c.Text == "Successful convert file(s)!") return true;
    return false;
  }

  TScratchDir dir;
  TFakeCodecs codecs;
  TFakeWindow w;
  TmainDlg dlg{w.Ports()};
};

TEST_F(Batch, EveryFileConvertedEndsWithTheNotice) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', '1'));
  dir.Write("b.gif", TFakeCodecs::Source('G', '2'));
  Start({"a.bmp", "b.gif"});
  w.r_Format.ItemIndex = kPNG;
  w.imgTrackBar.Position = 45;
  bool disabledDuringBatch = true;
  w.application.OnProcessMessages = [&] { disabledDuringBatch = disabledDuringBatch && !w.btnConvert.Enabled; };

  dlg.btnConvertClick(nullptr);

  EXPECT_EQ(dir.Read("a.png"), "pixel=1 bps=8 quality=80 png=5\n");
  EXPECT_EQ(dir.Read("b.png"), "pixel=2 bps=8 quality=80 png=5\n");
  ASSERT_EQ(w.messages.Calls.size(), 1u);
  EXPECT_EQ(w.messages.Calls[0].Text, "Successful convert file(s)!");
  EXPECT_EQ(w.messages.Calls[0].Caption, "Successful!");
  EXPECT_EQ(w.messages.Calls[0].Flags, 64);
  EXPECT_EQ(w.lblStatus.Caption, "Successful!");
  EXPECT_TRUE(w.application.Terminated);
  EXPECT_TRUE(w.btnConvert.Enabled);
  EXPECT_GT(w.application.ProcessCount, 0);
  EXPECT_TRUE(disabledDuringBatch);
  EXPECT_EQ(w.barTotal.Max, 2);
  EXPECT_EQ(w.barTotal.Positions, (std::vector<int>{1, 2}));
}

TEST_F(Batch, OutputNamePerFormatAndPattern) {
  dir.Write("photo.old.bmp", TFakeCodecs::Source('G', 'p'));
  Start({"photo.old.bmp"});
  w.txtName.Text = "x_*";
  const char* exts[] = {".jpg", ".jp2", ".gif", ".psd", ".tiff", ".bmp", ".png",  ".ico", ".pcx",
                        ".tga", ".ppm", ".wbmp", ".ps", ".pdf",  ".webp", ".avif", ".jxl"};
  static_assert(std::size(exts) == kTargetFormatCount);
  for (int i = 0; i < kTargetFormatCount; ++i) {
    w.r_Format.ItemIndex = i;
    dlg.btnConvertClick(nullptr);
    EXPECT_TRUE(dir.Exists(std::string("x_photo.old") + exts[i])) << exts[i];
  }
  EXPECT_EQ(dir.Names().size(), 1u + kTargetFormatCount);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Batch, FailuresAreReportedAndTheBatchGoesOn) {
  dir.Write("1.bmp", TFakeCodecs::Source('G', '1'));
  dir.Write("notes.txt", "just some notes, no picture here\n");
  dir.Write("bad.bmp", TFakeCodecs::Source('A', 'b'));
  dir.Write("boom.bmp", TFakeCodecs::Source('X', 'x'));
  dir.Write("wfail.bmp", TFakeCodecs::Source('G', 'F'));
  dir.Write("wthrow.bmp", TFakeCodecs::Source('G', 'T'));
  dir.Write("7.bmp", TFakeCodecs::Source('G', '7'));
  Start({"1.bmp", "notes.txt", "bad.bmp", "boom.bmp", "wfail.bmp", "wthrow.bmp", "7.bmp"});
  w.r_Format.ItemIndex = kPNG;

  dlg.btnConvertClick(nullptr);

  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "notes.txt is not an image file.",
                          "bad.bmp could not be read.\nbroken header",
                          "boom.bmp could not be converted.\ncannot read the disk",
                          "wfail.bmp could not be converted.\nno room on device",
                          "wthrow.bmp could not be converted.\nwrite refused",
                      }));
  EXPECT_FALSE(SuccessShown());
  // The batch ran to its end: an honest final box, then the program ends.
  EXPECT_EQ(w.messages.Calls.back().Text, "2 of 7 file(s) converted, 5 failed.");
  EXPECT_EQ(w.messages.Calls.back().Caption, "Finished");
  EXPECT_EQ(w.messages.Calls.back().Flags, mbOK + mbIconExclamation);
  EXPECT_TRUE(w.application.Terminated);
  EXPECT_TRUE(w.btnConvert.Enabled);
  EXPECT_EQ(w.lblStatus.Caption, "2 of 7 file(s) converted, 5 failed.");
  EXPECT_EQ(w.barTotal.Positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(TFakeCodecs::Written(), (std::vector<char>{'1', '7'}));
  // No output for a failed file, no half image, no temporary file left.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"1.bmp", "1.png", "7.bmp", "7.png", "bad.bmp", "boom.bmp",
                                                   "notes.txt", "wfail.bmp", "wthrow.bmp"}));
}

TEST_F(Batch, EmptyNameIsReportedNotConverted) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  Start({"", "a.bmp"});
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{" is not an image file."}));
  EXPECT_TRUE(dir.Exists("a.png"));
  EXPECT_FALSE(dir.Exists(".png"));
}

TEST_F(Batch, MissingSaveFolderTouchesNothing) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  Start({"a.bmp"});
  const std::string missing = dir.Folder() + "nope";
  w.txtSave.Text = "  " + missing + " ";
  bool everDisabled = false;
  struct Watch : TValueButton {
    bool* flag;
    void SetEnabled(bool e) override {
      if (!e) *flag = true;
      TValueButton::SetEnabled(e);
    }
  } watch;
  watch.flag = &everDisabled;
  TMainDlgPorts ports = w.Ports();
  ports.btnConvert = &watch;
  TmainDlg other(ports);
  other.fileList = dlg.fileList;
  other.sourceDir = dlg.sourceDir;

  other.btnConvertClick(nullptr);

  ASSERT_EQ(w.messages.Calls.size(), 1u);
  EXPECT_EQ(w.messages.Calls[0].Text, "Directory " + missing + " is not exists.");
  EXPECT_EQ(w.messages.Calls[0].Caption, "Error");
  EXPECT_EQ(w.messages.Calls[0].Flags, 48);
  EXPECT_FALSE(everDisabled);
  EXPECT_TRUE(TFakeCodecs::Loaded().empty());
  EXPECT_FALSE(w.application.Terminated);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp"}));
}

TEST_F(Batch, OtherSaveFolderWithoutDelimiter) {
  TScratchDir out;
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  Start({"a.bmp"});
  std::string folder = out.Folder();
  folder.pop_back();
  w.txtSave.Text = folder;
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(dlg.saveDir, out.Folder());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp"}));  // sources still read from the handoff folder
}

TEST_F(Batch, ClearedRenamePatternBecomesStar) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  Start({"a.bmp"});
  w.txtName.Text = " \t";
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(w.txtName.Text, "*");
  EXPECT_TRUE(dir.Exists("a.png"));
}

TEST_F(Batch, ReplaceCheckWithScriptedAnswers) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  dir.Write("a.png", "keep me");
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.messages.Answers = {idNo};

  dlg.btnConvertClick(nullptr);

  ASSERT_EQ(w.messages.Calls.size(), 1u);
  EXPECT_EQ(w.messages.Calls[0].Text, "Would you like to replace existing a.png file?");
  EXPECT_EQ(w.messages.Calls[0].Caption, "Confirm File Replace");
  EXPECT_EQ(w.messages.Calls[0].Flags, 36);
  EXPECT_EQ(dir.Read("a.png"), "keep me");
  EXPECT_TRUE(dir.Exists("b.png"));
  EXPECT_EQ(TFakeCodecs::Loaded(), (std::vector<char>{'b'}));  // a skipped file is not even read
  EXPECT_EQ(w.barTotal.Positions, (std::vector<int>{2}));      // nor counted
  EXPECT_FALSE(w.application.Terminated);
  EXPECT_TRUE(w.btnConvert.Enabled);
  EXPECT_EQ(w.lblStatus.Caption, "1 of 2 file(s) converted, 1 skipped.");

  // Convert again walks the whole list again; both outputs exist now.
  w.messages.Calls.clear();
  w.messages.Answers = {idYes, idYes};
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(w.messages.Texts(), (std::vector<std::string>{"Would you like to replace existing a.png file?",
                                                          "Would you like to replace existing b.png file?",
                                                          "Successful convert file(s)!"}));
  EXPECT_EQ(dir.Read("a.png"), "pixel=a bps=8 quality=80 png=0\n");
  EXPECT_TRUE(w.application.Terminated);
}

// Three sources named into one output: the first writes it, the others are
// refused with the name of the file that did (no replace question: a "Yes"
// would lose a picture), and the batch ends with its summary.
TEST_F(Batch, PatternWithoutStarWritesTheFirstAndRefusesTheRest) {
  for (char c : {'a', 'b', 'c'}) dir.Write(std::string(1, c) + ".bmp", TFakeCodecs::Source('G', c));
  Start({"a.bmp", "b.bmp", "c.bmp"});
  w.txtName.Text = "pic";
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  const std::string target = dir.Path("pic.png");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"b.bmp was not converted.\n" + target + " is also the target of " +
                                                    dir.Path("a.bmp"),
                                                "c.bmp was not converted.\n" + target + " is also the target of " +
                                                    dir.Path("a.bmp")}));
  EXPECT_EQ(dir.Read("pic.png"), "pixel=a bps=8 quality=80 png=0\n");
  EXPECT_EQ(TFakeCodecs::Loaded(), (std::vector<char>{'a'}));
  EXPECT_FALSE(SuccessShown());
  EXPECT_EQ(w.messages.Calls.back().Text, "1 of 3 file(s) converted, 2 failed.");
  EXPECT_TRUE(w.application.Terminated);
}

TEST_F(Batch, ProgressShowsPhaseAndPerCent) {
  dir.Write("a.bmp", TFakeCodecs::Source('S', 'W'));
  Start({"a.bmp"});
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  const auto& h = w.lblStatus.History;
  const auto firstSaving = std::find(h.begin(), h.end(), "Saving...");
  ASSERT_NE(firstSaving, h.end());
  EXPECT_NE(std::find(h.begin(), firstSaving, "Loading..."), firstSaving);
  EXPECT_EQ(std::find(firstSaving, h.end(), "Loading..."), h.end());
  // Ten reports from the reader, ten from the writer, a final 100 from each frame.
  std::vector<int> expected;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 1; k <= 10; ++k) expected.push_back(k * 10);
    expected.push_back(100);
  }
  EXPECT_EQ(w.barConversion.Positions, expected);
  EXPECT_TRUE(dlg.isLoading);
}

TEST_F(Batch, CancelWhileLoadingTheSecondOfFiveFiles) {
  for (char c : {'1', '2', '3', '4', '5'}) dir.Write(std::string(1, c) + ".bmp", TFakeCodecs::Source('S', c));
  Start({"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"});
  w.r_Format.ItemIndex = kPNG;
  int reportsOfSecond = 0;
  w.application.OnProcessMessages = [&] {
    if (dlg.isStopped) return;
    if (TFakeCodecs::Loaded().size() == 1 && w.lblStatus.Caption == "Loading..." && ++reportsOfSecond == 3)
      dlg.btnCancelClick(nullptr);
  };

  dlg.btnConvertClick(nullptr);

  EXPECT_FALSE(w.form.Visible);
  EXPECT_TRUE(w.application.Terminated);
  EXPECT_TRUE(dlg.isStopped);
  EXPECT_TRUE(w.messages.Calls.empty());  // no error, no success notice
  EXPECT_EQ(reportsOfSecond, 3);          // the reader stopped at its next test of the flag
  EXPECT_EQ(TFakeCodecs::Loaded(), (std::vector<char>{'1'}));
  EXPECT_EQ(TFakeCodecs::Written(), (std::vector<char>{'1'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"1.bmp", "1.png", "2.bmp", "3.bmp", "4.bmp", "5.bmp"}));
}

TEST_F(Batch, ClosingWhileSavingLeavesNoPartialFile) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'W'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.application.OnProcessMessages = [&] {
    if (w.lblStatus.Caption == "Saving..." && w.barConversion.Position == 30) dlg.FormClose(nullptr);
  };
  dlg.btnConvertClick(nullptr);
  EXPECT_TRUE(w.application.Terminated);
  EXPECT_TRUE(w.messages.Calls.empty());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// The window keeps one record for the batch: what a reader left steers the
// next writer. The command line starts every file from a defaulted record.
TEST_F(Batch, RecordCarriesOverUnlessFreshPerFile) {
  dir.Write("a.bmp", TFakeCodecs::Source('B', 'a'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = 0;  // JPEG: sets the quality only
  w.imgTrackBar.Position = 70;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(dir.Read("b.jpg"), "pixel=b bps=1 quality=70 png=5\n");

  TScratchDir out;
  w.txtSave.Text = out.Folder();
  dlg.FreshRecordPerFile = true;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(out.Read("a.jpg"), "pixel=a bps=1 quality=70 png=5\n");
  EXPECT_EQ(out.Read("b.jpg"), "pixel=b bps=8 quality=70 png=5\n");
}

// The replace check and the writer use the same format: a change made while a
// file loads applies from the next file and never overwrites unasked.
TEST_F(Batch, FormatChangedWhileLoadingAppliesToTheNextFile) {
  dir.Write("a.bmp", TFakeCodecs::Source('S', 'a'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  dir.Write("a.png", "keep me");
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = 0;
  w.application.OnProcessMessages = [&] { w.r_Format.ItemIndex = kPNG; };
  dlg.btnConvertClick(nullptr);
  EXPECT_TRUE(w.messages.Texts() == std::vector<std::string>{"Successful convert file(s)!"});
  EXPECT_EQ(dir.Read("a.png"), "keep me");
  EXPECT_TRUE(dir.Exists("a.jpg"));
  EXPECT_TRUE(dir.Exists("b.png"));
}

TEST_F(Batch, FolderOnlyHandoffEndsWithTheNotice) {
  Start({});
  EXPECT_TRUE(dlg.fileList.empty());
  EXPECT_TRUE(w.form.Visible);
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(w.messages.Texts(), (std::vector<std::string>{"Successful convert file(s)!"}));
  EXPECT_TRUE(w.application.Terminated);
}

// ---- what a batch may write ------------------------------------------------------------

constexpr int kJPEG = 0;

// A source whose target is another source: refused whichever comes first,
// while a file converted onto itself is the user's explicit request.
TEST_F(Batch, TargetThatIsAnotherSourceIsNeverReplaced) {
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"x.png", "x.jpg"}, std::vector<std::string>{"x.jpg", "x.png"}}) {
    TScratchDir d;
    d.Write("x.png", TFakeCodecs::Source('G', 'p'));
    d.Write("x.jpg", TFakeCodecs::Source('G', 'j'));
    TFakeWindow fw;
    TmainDlg one(fw.Ports());
    fw.clipboard.Block = MakeHandoff(order, d.Folder());
    ASSERT_TRUE(one.ReadHandoff());
    fw.r_Format.ItemIndex = kJPEG;
    fw.messages.DefaultAnswer = idYes;  // "Yes" to every replace question
    TFakeCodecs::Loaded().clear();

    one.btnConvertClick(nullptr);

    const std::string shown = order[0] + "," + order[1];
    EXPECT_EQ(d.Read("x.png"), TFakeCodecs::Source('G', 'p')) << shown;
    EXPECT_EQ(d.Read("x.jpg"), "pixel=j bps=8 quality=100 png=5\n") << shown;
    EXPECT_EQ(TFakeCodecs::Loaded(), (std::vector<char>{'j'})) << shown;
    const std::string why = order[0] == "x.png" ? d.Path("x.jpg") + " is one of the files being converted"
                                                : d.Path("x.jpg") + " is also the target of " + d.Path("x.jpg");
    EXPECT_NE(std::find(fw.messages.Texts().begin(), fw.messages.Texts().end(), "x.png was not converted.\n" + why),
              fw.messages.Texts().end())
        << shown;
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"x.jpg", "x.png"})) << shown;
  }
}

// The Netpbm item names its output by the variant the writer picks for the
// loaded image, so the target is named, checked and asked about after the
// load; every other format is checked before it.
TEST_F(Batch, NetpbmOutputIsNamedByItsVariant) {
  constexpr int kPXM = 10;
  struct Case {
    char Command, Pixel;
    const char* Output;
  };
  const Case cases[] = {
      {'G', 'c', "a.ppm"},   // colour record
      {'g', 'c', "a.pgm"},   // grey record, grey image
      {'K', '\0', "a.pbm"},  // two-level record, black and white
      {'K', 'c', "a.pgm"},   // two-level record, two greys: grey
  };
  for (const Case& c : cases) {
    TScratchDir d;
    d.Write("a.bmp", TFakeCodecs::Source(c.Command, c.Pixel));
    TFakeWindow fw;
    TmainDlg one(fw.Ports());
    fw.clipboard.Block = MakeHandoff({"a.bmp"}, d.Folder());
    ASSERT_TRUE(one.ReadHandoff());
    fw.r_Format.ItemIndex = kPXM;
    one.btnConvertClick(nullptr);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.bmp", c.Output})) << c.Command << c.Pixel;
    EXPECT_EQ(fw.messages.Texts(), (std::vector<std::string>{"Successful convert file(s)!"}));
  }

  // The question names the variant's file and comes after the load; "No"
  // writes nothing.
  dir.Write("b.bmp", TFakeCodecs::Source('g', 'b'));
  dir.Write("b.pgm", "keep me");
  dir.Write("b.ppm", "not asked about");
  Start({"b.bmp"});
  w.r_Format.ItemIndex = kPXM;
  TFakeCodecs::Loaded().clear();
  TFakeCodecs::Written().clear();
  std::vector<char> loadedWhenAsked;
  w.messages.OnShow = [&](const TFakeMessageBox::Call&) { loadedWhenAsked = TFakeCodecs::Loaded(); };
  w.messages.Answers = {idNo};
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(w.messages.Texts(), (std::vector<std::string>{"Would you like to replace existing b.pgm file?"}));
  EXPECT_EQ(loadedWhenAsked, (std::vector<char>{'b'}));
  EXPECT_EQ(dir.Read("b.pgm"), "keep me");
  EXPECT_TRUE(TFakeCodecs::Written().empty());

  // The plan holds after the load too: another source of the batch is not
  // replaced, even with "Yes" to everything.
  TScratchDir d;
  d.Write("x.bmp", TFakeCodecs::Source('g', 'x'));
  d.Write("x.pgm", "P5 source");
  TFakeWindow fw;
  TmainDlg one(fw.Ports());
  fw.clipboard.Block = MakeHandoff({"x.bmp", "x.pgm"}, d.Folder());
  ASSERT_TRUE(one.ReadHandoff());
  fw.r_Format.ItemIndex = kPXM;
  fw.messages.DefaultAnswer = idYes;
  TBatchPlan plan({d.Path("x.bmp"), d.Path("x.pgm")});
  one.Plan = &plan;
  const TFileResult r = one.ConvertFile(d.Folder(), "x.bmp", d.Folder());
  EXPECT_EQ(r.Status, TFileStatus::Refused);
  EXPECT_EQ(r.Target, d.Path("x.pgm"));
  EXPECT_EQ(r.Reason, d.Path("x.pgm") + " is one of the files being converted");
  EXPECT_EQ(d.Read("x.pgm"), "P5 source");
}

TEST_F(Batch, PatternThatIsAPathIsRefusedUpFront) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  Start({"a.bmp"});
  w.r_Format.ItemIndex = kPNG;
  for (const char* pattern : {"../*", "sub/*", "..", ".", "a\\*", "*/..", "x\tz"}) {
    w.messages.Calls.clear();
    w.txtName.Text = pattern;
    dlg.btnConvertClick(nullptr);
    ASSERT_EQ(w.messages.Calls.size(), 1u) << pattern;
    EXPECT_EQ(w.messages.Calls[0].Caption, "Error") << pattern;
    EXPECT_EQ(w.messages.Calls[0].Text.rfind("Cannot convert: ", 0), 0u) << w.messages.Calls[0].Text;
    EXPECT_TRUE(w.btnConvert.Enabled) << pattern;
  }
  EXPECT_TRUE(TFakeCodecs::Loaded().empty());
  EXPECT_FALSE(w.application.Terminated);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp"}));
}

// A pattern may still yield a name that is no file name for one file (a
// source called ".bmp" has an empty stem): that file is refused, the rest go on.
TEST_F(Batch, OutputNameOfDotsOrNothingIsRefused) {
  dir.Write(".bmp", TFakeCodecs::Source('G', 'e'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  Start({".bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{".bmp was not converted.\nthe output name is empty"}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".bmp", "b.bmp", "b.png"}));
}

#ifndef _WIN32
TEST_F(Batch, LinkAtTheTargetIsReplacedNotWrittenThrough) {
  TScratchDir elsewhere;
  elsewhere.Write("precious.txt", "precious");
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  std::filesystem::create_symlink(elsewhere.Path("precious.txt"), dir.Path("a.png"));
  std::filesystem::create_symlink(elsewhere.Path("missing.txt"), dir.Path("b.png"));  // dangling
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.messages.Answers = {idYes, idNo};

  dlg.btnConvertClick(nullptr);

  // Both links are existing targets: asked about, the dangling one too.
  EXPECT_EQ(w.messages.Calls[0].Text, "Would you like to replace existing a.png file?");
  EXPECT_EQ(w.messages.Calls[1].Text, "Would you like to replace existing b.png file?");
  EXPECT_EQ(elsewhere.Read("precious.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Path("a.png")));
  EXPECT_EQ(dir.Read("a.png"), "pixel=a bps=8 quality=80 png=0\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("b.png")));
  EXPECT_EQ(elsewhere.Names(), (std::vector<std::string>{"precious.txt"}));
}
#endif

// A target that did not exist when it was checked, but appears while the file
// converts (another program, another batch), is kept: the finished file is put
// in place exclusively.
TEST_F(Batch, FileThatAppearsWhileSavingSurvives) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'W'));
  Start({"a.bmp"});
  w.r_Format.ItemIndex = kPNG;
  bool planted = false;
  std::vector<std::string> duringSave;
  w.application.OnProcessMessages = [&] {
    if (planted || w.lblStatus.Caption != "Saving...") return;
    planted = true;
    duringSave = dir.Names();
    std::thread other([&] { dir.Write("a.png", "theirs"); });
    other.join();
  };

  dlg.btnConvertClick(nullptr);

  ASSERT_TRUE(planted);
  EXPECT_EQ(dir.Read("a.png"), "theirs");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "a.bmp could not be converted.\n" + dir.Path("a.png") + " appeared meanwhile and was kept");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "a.png"}));  // no temporary file left
  // The file being written has a name a person recognises.
  ASSERT_EQ(duringSave.size(), 2u);
  EXPECT_EQ(duringSave[0].rfind(".pravik-", 0), 0u) << duringSave[0];
}

// The temporary name never makes a legal target name too long.
TEST_F(Batch, LongestNamesConvert) {
  const std::string stem(251, 'n');  // + ".png": 255 bytes, the usual limit
  dir.Write(stem + ".bmp", TFakeCodecs::Source('G', 'l'));
  Start({stem + ".bmp"});
  w.r_Format.ItemIndex = kPNG;
  dlg.btnConvertClick(nullptr);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(dir.Exists(stem + ".png"));
}

#ifndef _WIN32
// A file the user may not write is not replaced, though renaming over it
// would work. (Root may write anything: the command-line tests cover that
// case with a second user.)
TEST_F(Batch, ReadOnlyTargetIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  dir.Write("a.png", "read-only");
  std::filesystem::permissions(dir.Path("a.png"), std::filesystem::perms::owner_read);
  Start({"a.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.messages.DefaultAnswer = idYes;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"a.bmp was not converted.\n" + dir.Path("a.png") + " is read-only"}));
  EXPECT_EQ(dir.Read("a.png"), "read-only");
}
#endif

// ---- damaged sources and the end of the batch ---------------------------------------------

TEST_F(Batch, DamagedSourceConvertsWithAWarningAndTheBoxSaysSo) {
  dir.Write("cut.bmp", TFakeCodecs::Source('D', 'c'));
  dir.Write("anim.bmp", TFakeCodecs::Source('M', 'm'));
  dir.Write("big.bmp", TFakeCodecs::Source('G', 'w'));
  dir.Write("ok.bmp", TFakeCodecs::Source('G', 'o'));
  Start({"cut.bmp", "anim.bmp", "big.bmp", "ok.bmp"});
  w.r_Format.ItemIndex = kPNG;

  dlg.btnConvertClick(nullptr);

  EXPECT_TRUE(Errors().empty());  // no box per warned file
  EXPECT_EQ(TFakeCodecs::Written(), (std::vector<char>{'c', 'm', 'w', 'o'}));
  ASSERT_EQ(w.messages.Calls.size(), 1u);
  EXPECT_EQ(w.messages.Calls[0].Text,
            "4 of 4 file(s) converted, 3 with a warning.\n\n"
            "cut.bmp: truncated data, row 1 missing\n"
            "anim.bmp: only frame 1 of 42 written\n"
            "big.bmp: scaled down");
  EXPECT_EQ(w.messages.Calls[0].Caption, "Finished");
  EXPECT_EQ(w.messages.Calls[0].Flags, mbOK + mbIconInformation);
  EXPECT_EQ(w.lblStatus.Caption, "4 of 4 file(s) converted, 3 with a warning.");
  EXPECT_TRUE(w.application.Terminated);
}

TEST_F(Batch, WarningsAsFailuresWriteNothingDamaged) {
  dir.Write("cut.bmp", TFakeCodecs::Source('D', 'c'));
  dir.Write("ok.bmp", TFakeCodecs::Source('G', 'o'));
  Start({"cut.bmp", "ok.bmp"});
  w.r_Format.ItemIndex = kPNG;
  dlg.WarningsFail = true;
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"cut.bmp could not be read.\ntruncated data, row 1 missing"}));
  EXPECT_EQ(w.messages.Calls.back().Text, "1 of 2 file(s) converted, 1 failed.");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"cut.bmp", "ok.bmp", "ok.png"}));
}

// What the per-file reset and the replace check's status clear are for: no
// reader's information outlives its file, and a stale "Saving..." is not
// shown while the user is asked.
TEST_F(Batch, RecordInfoIsResetAfterEachFileAndTheQuestionClearsTheStatus) {
  dir.Write("a.bmp", TFakeCodecs::Source('G', 'a'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', 'b'));
  dir.Write("b.png", "old");
  Start({"a.bmp", "b.bmp"});
  w.r_Format.ItemIndex = kPNG;
  w.messages.Answers = {idYes};
  std::string statusWhenAsked = "?";
  w.messages.OnShow = [&](const TFakeMessageBox::Call& c) {
    if (c.Caption == "Confirm File Replace") statusWhenAsked = w.lblStatus.Caption;
  };
  dlg.btnConvertClick(nullptr);
  EXPECT_EQ(statusWhenAsked, "");
  EXPECT_TRUE(dlg.imgCvt.IOParams().PXM_COMMENTS.empty());
  EXPECT_EQ(dir.Read("b.png"), "pixel=b bps=8 quality=80 png=0\n");
}

TEST(FileResult, Lines) {
  EXPECT_EQ(FailureLine("d/a.txt", {TFileStatus::NotImage, "d/a.jpg", "unknown image format", ""}),
            "d/a.txt: not an image file (unknown image format)");
  EXPECT_EQ(FailureLine("d/a.bmp", {TFileStatus::WriteFailed, "o/a.png", "", ""}),
            "d/a.bmp: could not be converted to o/a.png");
  EXPECT_EQ(FailureLine("d/a.bmp", {TFileStatus::Skipped, "o/a.png", "", ""}), "d/a.bmp: skipped, o/a.png exists");
  EXPECT_EQ(FailureLine("d/a.bmp", {TFileStatus::Converted, "o/a.png", "", ""}), "");
  EXPECT_EQ(FailureMessage("a.bmp", {TFileStatus::ReadFailed, "", "", ""}), "a.bmp could not be read.");
  EXPECT_EQ(FailureLine("d/cut.jpg", {TFileStatus::Converted, "o/cut.png", "", "truncated JPEG data"}),
            "d/cut.jpg: converted with a warning: truncated JPEG data");
  EXPECT_EQ(FailureLine("d/a.jpg", {TFileStatus::Refused, "o/a.bmp", "o/a.bmp is also the target of d/a.png", ""}),
            "d/a.jpg: not converted, o/a.bmp is also the target of d/a.png");
  EXPECT_EQ(FailureLine("d/x.bmp", {TFileStatus::ReadFailed, "o/x.png", "broken header", ""}),
            "d/x.bmp: could not be read: broken header");
}

#ifndef _WIN32
// Files from several folders (the Linux command line): each is read from its
// own folder, and every output goes to the save folder.
TEST_F(Batch, FilesFromSeveralFoldersAreReadFromTheirOwn) {
  std::filesystem::create_directory(dir.Folder() + "sub");
  dir.Write("sub/a.bmp", TFakeCodecs::Source('G', '1'));
  dir.Write("b.bmp", TFakeCodecs::Source('G', '2'));
  ASSERT_TRUE(dlg.OpenFiles(SelectionFromPaths({dir.Path("sub/a.bmp"), dir.Path("b.bmp")})));
  EXPECT_EQ(w.txtSave.Text, dir.Folder() + "sub");
  w.txtSave.Text = dir.Folder() + "out";
  std::filesystem::create_directory(dir.Folder() + "out");
  w.r_Format.ItemIndex = kPNG;

  dlg.btnConvertClick(nullptr);

  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(SuccessShown());
  EXPECT_TRUE(dir.Exists("out/a.png"));
  EXPECT_TRUE(dir.Exists("out/b.png"));
}
#endif

}  // namespace
}  // namespace pravik::testing

namespace pravik::testing {
namespace {

// People sort photos by file date: the window's outputs take their sources'
// modification times, each its own.
TEST_F(Batch, OutputsKeepTheirSourcesDates) {
  namespace fs = std::filesystem;
  dir.Write("a.bmp", TFakeCodecs::Source('G', '1'));
  dir.Write("b.gif", TFakeCodecs::Source('G', '2'));
  // Whole seconds: file systems keep times at their own resolution (100 ns on Windows).
  const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(24 * 400);
  fs::last_write_time(dir.Path("a.bmp"), old);
  fs::last_write_time(dir.Path("b.gif"), old + std::chrono::hours(5));
  Start({"a.bmp", "b.gif"});
  w.r_Format.ItemIndex = kPNG;

  dlg.btnConvertClick(nullptr);

  EXPECT_TRUE(SuccessShown());
  EXPECT_EQ(fs::last_write_time(dir.Path("a.png")), old);
  EXPECT_EQ(fs::last_write_time(dir.Path("b.png")), old + std::chrono::hours(5));
}

}  // namespace
}  // namespace pravik::testing

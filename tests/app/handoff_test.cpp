// The clipboard handoff: its grammar and what start-up does with it.
#include <gtest/gtest.h>

#include "app/handoff.h"
#include "app/names.h"
#include "fakes.h"

namespace pravik::testing {
namespace {

// With Valid false, ParseHandoff must give nullopt and Files and Folder go unchecked.
struct HandoffCase {
  const char* Label;
  std::string Block;
  bool Valid;
  std::vector<std::string> Files;
  std::string Folder;
};

TEST(Handoff, Grammar) {
  using namespace std::string_literals;
  // Worked case: "a.png|b.gif|C:\pics\|?STARTUP?" splits at each '|'. The piece before the marker
  // is the folder and the earlier pieces are files. So "a.png||?STARTUP?" gives the one file a.png
  // and an empty folder.
  const HandoffCase cases[] = {
      {"no marker", "a.png|b.gif|C:\\pics\\|", false, {}, ""},
      {"empty text", "", false, {}, ""},
      {"marker without any bar", "?STARTUP?", false, {}, ""},
      {"folder only", "C:\\pics\\|?STARTUP?", true, {}, "C:\\pics\\"},
      {"two files", "a.png|b.gif|C:\\pics\\|?STARTUP?", true, {"a.png", "b.gif"}, "C:\\pics\\"},
      {"pieces are trimmed", " a.png\t|\r\nb c.gif |  C:\\pics\\ |?STARTUP?", true, {"a.png", "b c.gif"},
       "C:\\pics\\"},
      {"empty pieces stay", "a.png||C:\\pics\\|?STARTUP?", true, {"a.png", ""}, "C:\\pics\\"},
      {"empty folder", "a.png||?STARTUP?", true, {"a.png"}, ""},
      {"marker anywhere", "?STARTUP?|a.png|C:\\pics\\|", true, {"?STARTUP?", "a.png"}, "C:\\pics\\"},
      {"text after the marker is dropped", "a.png|C:\\pics\\|?STARTUP?junk", true, {"a.png"}, "C:\\pics\\"},
      // A clipboard block carries its terminating zero and unused bytes after
      // it; a "|" there must not turn the marker into a file and garbage into the folder.
      {"bytes after the zero", "a.png|C:\\pics\\|?STARTUP?\0zz|q|\0\0"s, true, {"a.png"}, "C:\\pics\\"},
      {"marker only after the zero", "a.png|C:\\pics\\|\0?STARTUP?"s, false, {}, ""},
      {"8-bit names", "caf\xe9.jpg|D:\\\xc4rger\\|?STARTUP?", true, {"caf\xe9.jpg"}, "D:\\\xc4rger\\"},
  };
  for (const HandoffCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::optional<THandoff> h = ParseHandoff(c.Block);
    ASSERT_EQ(h.has_value(), c.Valid);
    // Files and Folder exist only in a parsed handoff.
    if (!h) continue;
    EXPECT_EQ(h->Files, c.Files);
    EXPECT_EQ(h->Folder, c.Folder);
  }
}

TEST(Handoff, MakeHandoffRoundTrips) {
  const std::vector<std::string> files{"a.png", "b c.gif"};
  const std::string text = MakeHandoff(files, "C:\\pics\\");
  EXPECT_EQ(text, "a.png|b c.gif|C:\\pics\\|?STARTUP?");
  const std::optional<THandoff> h = ParseHandoff(text);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Files, files);
}

TEST(Handoff, StartUpWithValidText) {
  TFakeWindow w;
  // The length 34 covers the 33 written characters plus the literal's own final zero. The zero
  // inside the block and "junk" after it therefore stay in the string, where the const char*
  // constructor alone would stop at the first zero.
  w.clipboard.Block = std::string("a.png|b.gif|/pics/|?STARTUP?\0junk", 34);
  TmainDlg dlg(w.Ports());
  EXPECT_TRUE(dlg.ReadHandoff());
  EXPECT_TRUE(w.clipboard.Cleared);
  EXPECT_EQ(dlg.fileList, (std::vector<std::string>{"a.png", "b.gif"}));
  EXPECT_EQ(dlg.sourceDir, "/pics/");
  // The save folder starts as the source folder, and the save box shows it.
  EXPECT_EQ(dlg.saveDir, "/pics/");
  EXPECT_EQ(w.txtSave.Text, "/pics/");
  EXPECT_EQ(w.txtName.Text, "*");
  // All three icon sizes start ticked.
  EXPECT_EQ(w.chkIcon.Checked, (std::array<bool, 3>{true, true, true}));
  EXPECT_TRUE(w.form.Visible);
  EXPECT_FALSE(w.application.Terminated);
  EXPECT_TRUE(w.messages.Calls.empty());
  // The exception handler ends the program without a message.
  ASSERT_TRUE(w.application.ExceptionHandler);
  // Calling the installed handler stands in for an unhandled exception.
  w.application.ExceptionHandler();
  EXPECT_TRUE(w.application.Terminated);
  EXPECT_TRUE(w.messages.Calls.empty());
}

TEST(Handoff, StartUpWithInvalidTextEndsSilently) {
  // Invalid text: empty, with no marker, and with the marker but no bar.
  for (const char* text : {"", "just some copied text", "?STARTUP?"}) {
    SCOPED_TRACE(text);
    TFakeWindow w;
    w.clipboard.Block = text;
    TmainDlg dlg(w.Ports());
    EXPECT_FALSE(dlg.ReadHandoff());
    EXPECT_TRUE(w.clipboard.Cleared);  // emptied all the same
    EXPECT_TRUE(w.application.Terminated);
    EXPECT_FALSE(w.form.Visible);
    EXPECT_TRUE(dlg.fileList.empty());
    EXPECT_TRUE(w.messages.Calls.empty());
    EXPECT_EQ(w.chkIcon.Checked, (std::array<bool, 3>{true, true, true}));
  }
}

// The folder has no trailing delimiter: sourceDir gains one so names can be appended to it, while
// the save box keeps the text as given.
TEST(Handoff, FolderWithoutDelimiterStillReadsFromIt) {
  TFakeWindow w;
  w.clipboard.Block = "a.png|/pics|?STARTUP?";
  TmainDlg dlg(w.Ports());
  ASSERT_TRUE(dlg.ReadHandoff());
  EXPECT_EQ(dlg.sourceDir, std::string("/pics") + kPathDelimiter);
  EXPECT_EQ(w.txtSave.Text, "/pics");
}

#ifndef _WIN32
// Files given by their paths (the Linux window's command line).
TEST(Handoff, SelectionFromPaths) {
  struct Case {
    const char* Label;
    std::vector<std::string> Paths;
    std::vector<std::string> Files;
    std::string Source, Save;
  };
  // One folder gives bare names, a source folder with its trailing slash and a save folder without
  // one. Paths in more than one folder stay whole with an empty source folder, and the save folder
  // comes from the first path. A sub-folder counts as another folder.
  const Case cases[] = {
      {"one folder: names, as the handoff lists them", {"/p/a.png", "/p/b c.gif"}, {"a.png", "b c.gif"}, "/p/", "/p"},
      {"several folders keep their paths", {"/p/a.png", "/q/r/b.gif", "/p/c.bmp"},
       {"/p/a.png", "/q/r/b.gif", "/p/c.bmp"}, "", "/p"},
      {"a sub-folder is another folder", {"/p/a.png", "/p/s/a.png"}, {"/p/a.png", "/p/s/a.png"}, "", "/p"},
      {"the root", {"/a.png"}, {"a.png"}, "/", "/"},
      {"nothing", {}, {}, "", ""},
      {"empty arguments are dropped", {"", "/p/caf\xc3\xa9.jpg", ""}, {"caf\xc3\xa9.jpg"}, "/p/", "/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const TFileSelection s = SelectionFromPaths(c.Paths);
    EXPECT_EQ(s.Files, c.Files);
    EXPECT_EQ(s.SourceFolder, c.Source);
    EXPECT_EQ(s.SaveFolder, c.Save);
  }
}

// With files, OpenFiles shows the window and installs the exception handler.
TEST(Handoff, OpenFilesShowsTheWindowOnlyWithFiles) {
  {
    TFakeWindow w;
    TmainDlg dlg(w.Ports());
    ASSERT_TRUE(dlg.OpenFiles(SelectionFromPaths({"/p/a.png", "/q/b.gif"})));
    EXPECT_EQ(dlg.fileList, (std::vector<std::string>{"/p/a.png", "/q/b.gif"}));
    EXPECT_EQ(dlg.sourceDir, "");
    EXPECT_EQ(w.txtSave.Text, "/p");
    EXPECT_EQ(w.txtName.Text, "*");
    EXPECT_EQ(w.chkIcon.Checked, (std::array<bool, 3>{true, true, true}));
    EXPECT_TRUE(w.form.Visible);
    EXPECT_FALSE(w.application.Terminated);
    EXPECT_TRUE(w.application.ExceptionHandler);
  }
  {
    TFakeWindow w;
    TmainDlg dlg(w.Ports());
    // With no files it returns false and ends without showing the window or any message.
    EXPECT_FALSE(dlg.OpenFiles(SelectionFromPaths({})));
    EXPECT_TRUE(w.application.Terminated);
    EXPECT_FALSE(w.form.Visible);
    EXPECT_TRUE(w.messages.Calls.empty());
  }
}
#endif

}  // namespace
}  // namespace pravik::testing

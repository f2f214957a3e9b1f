// The Linux converter window under Qt's offscreen platform: its controls and
// first states, the tabs, batches of real files converted through it with the
// replace question answered both ways, Cancel in the middle of a batch, no
// files, and a second start; the Size page and the strip box reaching the
// batch, the choices remembered between starts, labels read as they show.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "platform/qt/main_window.h"
#include "platform/qt/single_instance.h"
#include "platform/window_logic.h"

namespace pravik::qt {
namespace {

namespace fs = std::filesystem;

// A small picture whose pixels say where they are, so a converted file can
// be checked pixel for pixel.
TRGB PixelAt(int x, int y, int seed) {
  return TRGB{static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(seed * 3)};
}

void WriteBmp(const std::string& path, int w, int h, int seed) {
  TImageIO io;
  ASSERT_TRUE(io.IEBitmap().Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, PixelAt(x, y, seed));
  io.SaveToFileBMP(path);
  ASSERT_FALSE(io.AbortFlag) << path;
}

// True when the file holds the picture WriteBmp made with seed.
bool HoldsPicture(const std::string& path, int w, int h, int seed) {
  TImageIO io;
  io.LoadFromFileAuto(path);
  if (io.AbortFlag || io.IEBitmap().GetWidth() != w || io.IEBitmap().GetHeight() != h) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!(io.IEBitmap().GetPixels(x, y) == PixelAt(x, y, seed))) return false;
  return true;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Answers the modal dialogs the window opens. They run their own event loop
// on this thread, so they are answered from a timer inside that loop.
class TDialogs {
 public:
  struct Box {
    std::string Title, Text;
    QMessageBox::Icon Icon;
    bool YesNo;
  };
  TDialogs() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  std::deque<QMessageBox::StandardButton> Answers;  // for message boxes; empty: Ok or Yes
  std::function<void(QFileDialog&)> OnFolderDialog;  // default: Cancel
  std::function<void()> BeforeAnswer;                 // what the user does while a box waits
  std::vector<Box> Boxes;

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Box& b : Boxes) t.push_back(b.Text);
    return t;
  }

 private:
  void Answer() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        const bool yesNo = box->button(QMessageBox::Yes) != nullptr;
        Boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), yesNo});
        if (BeforeAnswer) BeforeAnswer();
        QMessageBox::StandardButton answer = yesNo ? QMessageBox::Yes : QMessageBox::Ok;
        if (!Answers.empty()) {
          answer = Answers.front();
          Answers.pop_front();
        }
        box->button(answer)->click();
        return;
      }
      if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
        if (OnFolderDialog)
          OnFolderDialog(*dialog);
        else
          dialog->reject();
        return;
      }
    }
  }
  QTimer timer_;
};

// Every window of a test remembers its choices in a folder of the test's own.
struct TConfigDir {
  TConfigDir() {
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, dir.path());
  }
  std::string File() const { return dir.filePath("Pravik/Image Converter.conf").toStdString(); }
  QTemporaryDir dir;
};

// What a screen reader reads for a widget.
std::string SpokenName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a == nullptr ? std::string() : a->text(QAccessible::Name).toStdString();
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    src = tmp.filePath("src/").toStdString();
    out = tmp.filePath("out").toStdString();
    fs::create_directories(src);
    fs::create_directories(out);
    QObject::connect(&window, &TMainWindow::Terminated, [this] { ++terminated; });
  }
  void TearDown() override {
    // The batch must be over before the window goes.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window.BatchRunning(); }, 30000));
  }
  template <class T>
  T* Find(const char* name) {
    T* w = window.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // A control as an accessibility client finds it: by kind and name.
  template <class T>
  T* Named(const char* name, QWidget* in = nullptr) {
    for (T* w : (in != nullptr ? in : &window)->findChildren<T*>())
      if (w->accessibleName() == name) return w;
    ADD_FAILURE() << "no control named " << name;
    return nullptr;
  }
  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
  // Clicks a format as a user does, on its button and caption (a radio button
  // takes clicks only there, not anywhere in its column).
  void Choose(int index) { QTest::mouseClick(Format(index), Qt::LeftButton, {}, QPoint(6, Format(index)->height() / 2)); }
  QRadioButton* Format(int index) { return Find<QRadioButton>(QString("r_Format_%1").arg(index).toUtf8().constData()); }
  void Open(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(src + n);
    ASSERT_TRUE(window.OpenFiles(paths));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void ConvertAndWait() {
    QTest::mouseClick(Find<QPushButton>("btnConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window.BatchRunning(); }, 30000));
    QTest::qWait(50);  // the posted status and bar updates
  }

  QTemporaryDir tmp;
  std::string src, out;
  TDialogs dialogs;
  TConfigDir config;  // before the window, which reads it
  TMainWindow window;
  int terminated = 0;
};

// ---- the window as it opens -------------------------------------------------------------------

TEST_F(Window, ShowsEveryControlWithItsTextAndFirstState) {
  WriteBmp(src + "a.bmp", 4, 3, 1);
  Open({"a.bmp"});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "Pravik Image Converter");
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());  // not resizable

  struct Control {
    const char* Name;
    const char* Text;  // caption, or the text it shows; null: none to check
  };
  const Control controls[] = {
      {"groupFormat", "Image Formats"}, {"chkOnTop", "Always on top"}, {"lblQualityPer", "100 %"},
      {"chkIcon_0", "64x64"},           {"chkIcon_1", "32x32"},         {"chkIcon_2", "16x16"},
      {"txtName", "*"},                 {"txtSave", nullptr},           {"btnBrowse", "browse..."},
      {"btnConvert", "Convert"},        {"btnCancel", "Cancel"},        {"Label1", "Current :"},
      {"Label3", "Total :"},            {"Label4", "Status :"},         {"lblStatus", "Ready"},
      {"acURLLabel1", "Pravik Image Converter on the web"},
      {"imgTrackBar", nullptr},         {"barConversion", nullptr},    {"barTotal", nullptr},
      {"pgControl", nullptr},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.Name);
    QWidget* w = Find<QWidget>(c.Name);
    if (w == nullptr) continue;
    if (c.Text == nullptr) continue;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    EXPECT_EQ(text.toStdString(), c.Text);
  }
  // Every control can be found by an accessibility client.
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QSlider*>(w) ||
        qobject_cast<QProgressBar*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QTabWidget*>(w) ||
        qobject_cast<QGroupBox*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QComboBox*>(w))
      if (!w->objectName().startsWith("qt_")) {
        EXPECT_FALSE(SpokenName(w).empty()) << w->objectName().toStdString();
      }
  }

  // Every format in two columns, the first chosen.
  const int perColumn = (kTargetFormatCount + 1) / 2;
  for (int i = 0; i < kTargetFormatCount; ++i) {
    QRadioButton* r = Format(i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text().toStdString(), TargetFormat(i)->Item);
    EXPECT_EQ(r->isChecked(), i == 0);
    if (i > 0 && i != perColumn) {
      EXPECT_EQ(r->x(), Format(i - 1)->x()) << i;
    }
  }
  EXPECT_GT(Format(perColumn)->x(), Format(perColumn - 1)->x());
  EXPECT_EQ(Find<QSlider>("imgTrackBar")->value(), 100);
  EXPECT_EQ(Find<QSlider>("imgTrackBar")->maximum(), 100);
  EXPECT_EQ(Find<QSlider>("imgTrackBar")->pageStep(), 2);
  EXPECT_EQ(Find<QProgressBar>("barConversion")->value(), 0);
  EXPECT_EQ(Find<QProgressBar>("barTotal")->value(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Find<QCheckBox>(QString("chkIcon_%1").arg(i).toUtf8().constData())->isChecked());
  EXPECT_EQ(Find<QLineEdit>("txtSave")->text().toStdString(), src.substr(0, src.size() - 1));
  EXPECT_TRUE(Find<QPushButton>("btnConvert")->isDefault());

  // Tabs as for JPEG.
  auto* tabs = Find<QTabWidget>("pgControl");
  EXPECT_TRUE(tabs->isTabVisible(pgQuality));
  EXPECT_FALSE(tabs->isTabVisible(pgIconSize));
  EXPECT_TRUE(tabs->isTabVisible(pgRename));
  EXPECT_TRUE(tabs->isTabVisible(pgSave));
  EXPECT_EQ(tabs->currentIndex(), pgQuality);
  for (int p = 0; p < kFormatPageCount; ++p) EXPECT_EQ(tabs->tabText(p).toStdString(), kFormatPageCaptions[p]);

  // Kept as a build artifact: what the window looks like.
  const QString shot = QString(PRAVIK_ARTIFACT_DIR) + "/converter-window.png";
  QDir().mkpath(PRAVIK_ARTIFACT_DIR);
  EXPECT_TRUE(window.grab().save(shot)) << shot.toStdString();
}

TEST_F(Window, TabsQualityLabelStayOnTopAndFolderDialogRespond) {
  WriteBmp(src + "a.bmp", 4, 3, 1);
  Open({"a.bmp"});
  auto* tabs = Find<QTabWidget>("pgControl");
  struct Case {
    int Format;
    bool Quality, IconSize;
    int Active;
  };
  const Case cases[] = {{7, false, true, pgIconSize}, {6, true, false, pgQuality}, {2, false, false, pgRename},
                        {13, false, false, pgRename}, {1, true, false, pgQuality}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    Choose(c.Format);
    EXPECT_TRUE(Format(c.Format)->isChecked());
    EXPECT_EQ(tabs->isTabVisible(pgQuality), c.Quality);
    EXPECT_EQ(tabs->isTabVisible(pgIconSize), c.IconSize);
    EXPECT_TRUE(tabs->isTabVisible(pgRename));
    EXPECT_TRUE(tabs->isTabVisible(pgSave));
    EXPECT_EQ(tabs->currentIndex(), c.Active);
    EXPECT_TRUE(tabs->isVisible());
  }

  // The quality label follows the track bar, by keys as by value.
  auto* track = Find<QSlider>("imgTrackBar");
  Choose(0);
  track->setValue(37);
  EXPECT_EQ(Find<QLabel>("lblQualityPer")->text(), "37 %");
  track->setFocus();
  QTest::keyClick(track, Qt::Key_PageUp);
  EXPECT_EQ(Find<QLabel>("lblQualityPer")->text(), "39 %");

  // The stay-on-top switch.
  auto* onTop = Find<QCheckBox>("chkOnTop");
  QTest::mouseClick(onTop, Qt::LeftButton, {}, QPoint(6, onTop->height() / 2));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());
  QTest::mouseClick(onTop, Qt::LeftButton, {}, QPoint(6, onTop->height() / 2));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // Browse, then Cancel in the dialog: the save folder stays; choosing a
  // folder puts it in the edit.
  auto* save = Find<QLineEdit>("txtSave");
  const QString before = save->text();
  QString dialogTitle;
  dialogs.OnFolderDialog = [&](QFileDialog& d) {
    dialogTitle = d.windowTitle();
    d.reject();
  };
  QTest::mouseClick(Find<QPushButton>("btnBrowse"), Qt::LeftButton);
  EXPECT_EQ(dialogTitle, "Select folder");
  EXPECT_EQ(save->text(), before);
  dialogs.OnFolderDialog = [&](QFileDialog& d) {
    // The dialog shows the folder; accepting it with nothing selected in it
    // chooses the folder shown (a selection would wait for the file model).
    d.setDirectory(QString::fromStdString(out));
    QMetaObject::invokeMethod(&d, "accept");
  };
  QTest::mouseClick(Find<QPushButton>("btnBrowse"), Qt::LeftButton);
  EXPECT_EQ(QDir(save->text()).canonicalPath(), QDir(QString::fromStdString(out)).canonicalPath());
  EXPECT_EQ(terminated, 0);
}

// ---- batches ----------------------------------------------------------------------------------

TEST_F(Window, CombineIntoOneFileForTheFormatsThatHoldSeveral) {
  WriteBmp(src + "b.bmp", 5, 4, 1);
  WriteBmp(src + "a.bmp", 3, 6, 2);
  Open({"b.bmp", "a.bmp"});
  auto* combine = Find<QCheckBox>("chkCombine");
  EXPECT_EQ(combine->accessibleName(), "Combine into one file");
  EXPECT_EQ(combine->text(), "Combine into one file");
  for (int format = 0; format < kTargetFormatCount; ++format) {
    Choose(format);
    EXPECT_EQ(combine->isEnabled(), format == 2 || format == 4 || format == 12 || format == 13) << format;
  }
  Choose(13);  // PDF
  combine->setChecked(true);
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Successful convert file(s)!"}));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"b.pdf"}));
}

TEST_F(Window, ConvertsAskingBeforeReplacingAnsweredBothWays) {
  WriteBmp(src + "a.bmp", 5, 4, 1);
  WriteBmp(src + "b c \xc3\xa9.bmp", 3, 6, 2);  // spaces and a name outside ASCII
  WriteBmp(out + "/a.png", 2, 2, 9);              // an older output
  Open({"a.bmp", "b c \xc3\xa9.bmp"});
  Choose(6);  // PNG
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));  // no trailing "/": it is added

  // No: a.png is kept, b is converted, the window stays for another try.
  dialogs.Answers = {QMessageBox::No};
  ConvertAndWait();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "Would you like to replace existing a.png file?");
  EXPECT_EQ(dialogs.Boxes[0].Title, "Confirm File Replace");
  EXPECT_EQ(dialogs.Boxes[0].Icon, QMessageBox::Question);
  EXPECT_TRUE(dialogs.Boxes[0].YesNo);
  EXPECT_TRUE(HoldsPicture(out + "/a.png", 2, 2, 9));
  EXPECT_TRUE(HoldsPicture(out + "/b c \xc3\xa9.png", 3, 6, 2));
  EXPECT_EQ(terminated, 0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(Find<QPushButton>("btnConvert")->isEnabled());
  EXPECT_EQ(Find<QProgressBar>("barTotal")->value(), 2);  // the skipped file did not advance it... the second did
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "1 of 2 file(s) converted, 1 skipped.");

  // Again, Yes to both: every file converted, the success box, the end.
  dialogs.Boxes.clear();
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Would you like to replace existing a.png file?",
                                                       "Would you like to replace existing b c \xc3\xa9.png file?",
                                                       "Successful convert file(s)!"}));
  EXPECT_EQ(dialogs.Boxes.back().Title, "Successful!");
  EXPECT_EQ(dialogs.Boxes.back().Icon, QMessageBox::Information);
  EXPECT_TRUE(HoldsPicture(out + "/a.png", 5, 4, 1));
  EXPECT_TRUE(HoldsPicture(out + "/b c \xc3\xa9.png", 3, 6, 2));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.png", "b c \xc3\xa9.png"}));  // no temporary files left
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "Successful!");
}

TEST_F(Window, ReportsAMissingFolderAndFilesThatAreNotImages) {
  WriteBmp(src + "a.bmp", 4, 4, 3);
  std::ofstream(src + "notes.txt") << "not a picture";
  Open({"notes.txt", "a.bmp"});
  Choose(5);  // BMP
  Find<QLineEdit>("txtName")->setText("x_*");

  // Enter in the save edit presses Convert.
  auto* save = Find<QLineEdit>("txtSave");
  save->setText(QString::fromStdString(out + "/missing"));
  QTest::keyClick(save, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs.Boxes.size() == 1 && !window.BatchRunning(); }, 30000));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "Directory " + out + "/missing is not exists.");
  EXPECT_EQ(dialogs.Boxes[0].Title, "Error");
  EXPECT_EQ(dialogs.Boxes[0].Icon, QMessageBox::Warning);
  EXPECT_TRUE(Find<QPushButton>("btnConvert")->isEnabled());
  EXPECT_EQ(terminated, 0);

  dialogs.Boxes.clear();
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "notes.txt is not an image file.");
  EXPECT_EQ(dialogs.Boxes[1].Title, "Finished");  // an honest summary, not the success notice
  EXPECT_EQ(dialogs.Boxes[1].Text, "1 of 2 file(s) converted, 1 failed.");
  EXPECT_TRUE(HoldsPicture(out + "/x_a.bmp", 4, 4, 3));
}

// Cancel while a large file is being coded: the window goes at once, the
// codec stops at its next check, nothing more is converted.
TEST_F(Window, CancelWhileAFileIsCodedStopsTheBatch) {
  WriteBmp(src + "a.bmp", 20, 10, 1);
  WriteBmp(src + "big.bmp", 3000, 2000, 2);
  WriteBmp(src + "c.bmp", 20, 10, 3);
  Open({"a.bmp", "big.bmp", "c.bmp"});
  Choose(6);  // PNG at the strongest compression
  Find<QSlider>("imgTrackBar")->setValue(0);
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));

  QTest::mouseClick(Find<QPushButton>("btnConvert"), Qt::LeftButton);
  EXPECT_FALSE(Find<QPushButton>("btnConvert")->isEnabled());
  // The window keeps answering while the big file is coded: its bar moves.
  auto* current = Find<QProgressBar>("barConversion");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Find<QProgressBar>("barTotal")->value() == 1 && current->value() > 0 && current->value() < 100; },
      30000));
  ASSERT_TRUE(window.BatchRunning());
  QTest::mouseClick(Find<QPushButton>("btnCancel"), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());  // at once, while the batch winds down
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 60000));
  EXPECT_FALSE(window.BatchRunning());

  EXPECT_TRUE(dialogs.Boxes.empty());  // no success notice, no summary
  // Nothing after the stopped file; what was written is whole. The big file
  // is either gone (the codec stopped) or whole (Cancel came as its save
  // ended): never a truncated picture.
  const std::vector<std::string> written = Names(out);
  EXPECT_TRUE(written == std::vector<std::string>{"a.png"} || written == (std::vector<std::string>{"a.png", "big.png"}))
      << written.size();
  EXPECT_TRUE(HoldsPicture(out + "/a.png", 20, 10, 1));
  if (fs::exists(out + "/big.png")) {
    EXPECT_TRUE(HoldsPicture(out + "/big.png", 3000, 2000, 2));
  }
}

// Cancel while the replace question waits: the answer no longer converts anything.
TEST_F(Window, CancelDuringTheReplaceQuestionStopsTheBatch) {
  WriteBmp(src + "a.bmp", 4, 4, 1);
  WriteBmp(src + "b.bmp", 4, 4, 2);
  WriteBmp(out + "/a.bmp", 2, 2, 9);
  Open({"a.bmp", "b.bmp"});
  Choose(5);  // BMP
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  dialogs.BeforeAnswer = [this] { Find<QPushButton>("btnCancel")->click(); };
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Would you like to replace existing a.bmp file?"});
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(Names(out), std::vector<std::string>{"a.bmp"});
  EXPECT_TRUE(HoldsPicture(out + "/a.bmp", 2, 2, 9));  // answered Yes after Cancel: still kept
}

TEST_F(Window, ClosingTheWindowEndsTheProgram) {
  WriteBmp(src + "a.bmp", 4, 4, 1);
  Open({"a.bmp"});
  window.close();
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_FALSE(fs::exists(out + "/a.jpg"));
}

TEST_F(Window, WithoutFilesNoWindowOpens) {
  EXPECT_FALSE(window.OpenFiles({}));
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_TRUE(dialogs.Boxes.empty());
}

// ---- the Size page, the strip box, remembered choices --------------------------------------------

TEST_F(Window, SizePageControlsPresetsAndFormats) {
  WriteBmp(src + "a.bmp", 4, 3, 1);
  Open({"a.bmp"});
  auto* tabs = Find<QTabWidget>("pgControl");
  const int sizeTab = tabs->indexOf(Named<QWidget>("Size"));
  ASSERT_GE(sizeTab, 0);
  EXPECT_EQ(tabs->tabText(sizeTab), "Size");
  tabs->setCurrentIndex(sizeTab);
  QWidget* page = tabs->widget(sizeTab);

  // Every control by kind and name, in its first state.
  struct Radio {
    const char* Name;
    bool Checked;
  };
  for (const Radio& r : {Radio{"Original size", true}, Radio{"Fit within", false}, Radio{"Per cent", false}}) {
    auto* b = Named<QRadioButton>(r.Name, page);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), r.Name);
    EXPECT_EQ(b->isChecked(), r.Checked) << r.Name;
  }
  struct Spin {
    const char* Name;
    int Max, Value;
  };
  for (const Spin& c : {Spin{"Width", 65535, 1920}, Spin{"Height", 65535, 1080}, Spin{"Per cent", 1000, 50}}) {
    auto* b = Named<QSpinBox>(c.Name, page);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->minimum(), 1) << c.Name;
    EXPECT_EQ(b->maximum(), c.Max) << c.Name;
    EXPECT_EQ(b->value(), c.Value) << c.Name;
  }
  auto* shrink = Named<QCheckBox>("Only shrink", page);
  ASSERT_NE(shrink, nullptr);
  EXPECT_EQ(shrink->text(), "Only shrink");
  EXPECT_TRUE(shrink->isChecked());
  auto* preset = Named<QComboBox>("Preset", page);
  ASSERT_NE(preset, nullptr);
  QStringList items;
  for (int i = 0; i < preset->count(); ++i) items << preset->itemText(i);
  EXPECT_EQ(items, QStringList({"Small (854 \u00D7 480)", "Medium (1366 \u00D7 768)", "Large (1920 \u00D7 1080)",
                                "Phone (1080 \u00D7 1920)", "Custom"}));
  EXPECT_EQ(preset->currentText(), "Large (1920 \u00D7 1080)");

  // Kept as a build artifact (and the README's picture): the Size page.
  QDir().mkpath(PRAVIK_ARTIFACT_DIR);
  EXPECT_TRUE(window.grab().save(QString(PRAVIK_ARTIFACT_DIR) + "/size-page.png"));

  // A preset fills the box and chooses "Fit within"; editing a side shows
  // the preset that matches, or "Custom".
  auto* width = Named<QSpinBox>("Width", page);
  auto* height = Named<QSpinBox>("Height", page);
  preset->setFocus();
  QTest::keyClick(preset, Qt::Key_Down);  // "Phone"
  EXPECT_EQ(width->value(), 1080);
  EXPECT_EQ(height->value(), 1920);
  EXPECT_TRUE(Named<QRadioButton>("Fit within", page)->isChecked());
  struct Edit {
    int W, H;
    const char* Shown;
  };
  for (const Edit& e : {Edit{854, 480, "Small (854 \u00D7 480)"}, Edit{855, 480, "Custom"},
                        Edit{1366, 768, "Medium (1366 \u00D7 768)"}}) {
    width->setValue(e.W);
    height->setValue(e.H);
    EXPECT_EQ(preset->currentText().toStdString(), e.Shown);
  }
  // Typing a per cent chooses "Per cent".
  auto* percent = Named<QSpinBox>("Per cent", page);
  percent->setFocus();
  percent->selectAll();
  QTest::keyClicks(percent, "75");
  EXPECT_EQ(percent->value(), 75);
  EXPECT_TRUE(Named<QRadioButton>("Per cent", page)->isChecked());

  // Disabled for ICO only (icons keep their icon sizes).
  for (int format = 0; format < kTargetFormatCount; ++format) {
    Choose(format);
    EXPECT_EQ(tabs->isTabEnabled(sizeTab), format != 7) << format;
    EXPECT_TRUE(tabs->isTabVisible(sizeTab));
  }

  // "Remove camera data and GPS" on the Save page, off at first.
  auto* strip = Named<QCheckBox>("Remove camera data and GPS", tabs->widget(pgSave));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->text(), "Remove camera data and GPS");
  EXPECT_FALSE(strip->isChecked());
}

// The Size page's modes as the batch applies them: two pictures, one larger
// and one smaller than the box.
struct SizeCase {
  const char* Mode;
  int Width, Height, Percent;
  bool OnlyShrink;
  int BigW, BigH, SmallW, SmallH;  // 640 x 400 and 60 x 40 become these
};

class SizeBatch : public Window, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeBatch, ResizesEveryPicture) {
  const SizeCase& c = GetParam();
  WriteBmp(src + "big.bmp", 640, 400, 1);
  WriteBmp(src + "small.bmp", 60, 40, 2);
  Open({"big.bmp", "small.bmp"});
  Choose(6);  // PNG
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  Named<QSpinBox>("Width")->setValue(c.Width);
  Named<QSpinBox>("Height")->setValue(c.Height);
  Named<QSpinBox>("Per cent")->setValue(c.Percent);
  Named<QCheckBox>("Only shrink")->setChecked(c.OnlyShrink);
  Named<QRadioButton>(c.Mode)->setChecked(true);
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Successful convert file(s)!"});
  struct Expect {
    const char* Name;
    int W, H;
  };
  for (const Expect& e : {Expect{"big.png", c.BigW, c.BigH}, Expect{"small.png", c.SmallW, c.SmallH}}) {
    TImageIO io;
    io.LoadFromFileAuto(out + "/" + e.Name);
    ASSERT_FALSE(io.AbortFlag) << e.Name;
    EXPECT_EQ(io.IEBitmap().GetWidth(), e.W) << e.Name;
    EXPECT_EQ(io.IEBitmap().GetHeight(), e.H) << e.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SizeBatch,
                         ::testing::Values(SizeCase{"Fit within", 100, 100, 50, true, 100, 63, 60, 40},
                                           SizeCase{"Fit within", 100, 100, 50, false, 100, 63, 100, 67},
                                           SizeCase{"Per cent", 100, 100, 50, true, 320, 200, 30, 20},
                                           SizeCase{"Original size", 100, 100, 50, true, 640, 400, 60, 40}));

// Camera data and GPS as exiftool sees them (our own reader without it):
// empty when there are none.
std::string CameraData(const std::string& path) {
  if (QStandardPaths::findExecutable("exiftool").isEmpty()) {
    TImageIO io;
    io.LoadFromFileAuto(path);
    const TIOParamsVals& p = io.IOParams();
    return p.EXIF_HASEXIF ? p.EXIF_MAKE + p.EXIF_GPSLATITUDEREF : "";
  }
  QProcess tool;
  tool.start("exiftool", {"-q", "-s", "-EXIF:all", "-GPS:all", QString::fromStdString(path)});
  if (!tool.waitForFinished(30000)) return "exiftool did not finish";
  return tool.readAllStandardOutput().toStdString();
}

TEST_F(Window, StripLeavesNoCameraDataOrGpsInAJpeg) {
  {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap().Allocate(64, 40, ie24RGB));
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, PixelAt(x, y, 4));
    TIOParamsVals& p = io.IOParams();
    p.EXIF_HASEXIF = true;
    p.EXIF_MAKE = "Pravik camera";
    p.EXIF_GPSLATITUDEREF = "N";
    p.EXIF_GPSLATITUDEDEGREES = 50;
    io.SaveToFile(src + "photo.jpg");
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  const std::string before = CameraData(src + "photo.jpg");
  EXPECT_NE(before.find("Pravik camera"), std::string::npos) << before;  // the check sees it when it is there
  Open({"photo.jpg"});
  Choose(0);  // JPEG, at 100: the source's coding is carried over, its camera data not
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  Find<QTabWidget>("pgControl")->setCurrentIndex(pgSave);
  Click(Named<QCheckBox>("Remove camera data and GPS"));
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  ASSERT_TRUE(fs::exists(out + "/photo.jpg"));
  EXPECT_EQ(CameraData(out + "/photo.jpg"), "");
}

TEST_F(Window, ChoicesAreBackInTheNextWindow) {
  WriteBmp(src + "a.bmp", 8, 6, 1);
  WriteBmp(src + "b.bmp", 8, 6, 2);
  Open({"a.bmp", "b.bmp"});
  Choose(4);  // TIFF, which can combine
  Find<QSlider>("imgTrackBar")->setValue(42);
  Find<QCheckBox>("chkIcon_1")->setChecked(false);
  Find<QLineEdit>("txtName")->setText("x_*");
  Named<QSpinBox>("Width")->setValue(800);
  Named<QSpinBox>("Height")->setValue(600);
  Named<QCheckBox>("Only shrink")->setChecked(false);
  Named<QSpinBox>("Per cent")->setValue(25);
  Named<QRadioButton>("Fit within")->setChecked(true);
  Named<QCheckBox>("Remove camera data and GPS")->setChecked(true);
  Find<QCheckBox>("chkCombine")->setChecked(true);
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  ConvertAndWait();
  ASSERT_TRUE(QTest::qWaitFor([this] { return terminated > 0; }, 5000));
  ASSERT_TRUE(fs::exists(config.File()));

  TMainWindow next;
  ASSERT_TRUE(next.OpenFiles({src + "a.bmp"}));
  auto* format = next.findChild<QRadioButton*>("r_Format_4");
  ASSERT_NE(format, nullptr);
  EXPECT_TRUE(format->isChecked());
  EXPECT_EQ(next.findChild<QSlider*>("imgTrackBar")->value(), 42);
  EXPECT_EQ(SpokenName(next.findChild<QLabel*>("lblQualityPer")), "42 %");
  EXPECT_TRUE(next.findChild<QCheckBox*>("chkIcon_0")->isChecked());
  EXPECT_FALSE(next.findChild<QCheckBox*>("chkIcon_1")->isChecked());
  EXPECT_EQ(next.findChild<QLineEdit*>("txtName")->text(), "x_*");
  EXPECT_EQ(Named<QSpinBox>("Width", &next)->value(), 800);
  EXPECT_EQ(Named<QSpinBox>("Height", &next)->value(), 600);
  EXPECT_EQ(Named<QSpinBox>("Per cent", &next)->value(), 25);
  EXPECT_FALSE(Named<QCheckBox>("Only shrink", &next)->isChecked());
  EXPECT_TRUE(Named<QRadioButton>("Fit within", &next)->isChecked());
  EXPECT_EQ(Named<QComboBox>("Preset", &next)->currentText(), "Custom");
  EXPECT_TRUE(Named<QCheckBox>("Remove camera data and GPS", &next)->isChecked());
  EXPECT_TRUE(next.findChild<QCheckBox*>("chkCombine")->isChecked());
  // The save folder follows the selection.
  EXPECT_EQ(next.findChild<QLineEdit*>("txtSave")->text().toStdString(), src.substr(0, src.size() - 1));
  next.hide();
}

TEST_F(Window, DamagedSettingsGiveTheDefaults) {
  fs::create_directories(fs::path(config.File()).parent_path());
  std::ofstream(config.File(), std::ios::binary)
      << "[General]\nFormat=99\nQuality=abc\nIconSizes=64,8\nPattern=../x\nSizeMode=huge\nWidth=0\nHeight=1e9\n"
         "Percent=-5\nOnlyShrink=maybe\nStrip=2\nCombine=\nthis line is no setting\n\xff\xfe\x01 [broken\n";
  WriteBmp(src + "a.bmp", 4, 3, 1);
  TMainWindow fresh;
  ASSERT_TRUE(fresh.OpenFiles({src + "a.bmp"}));
  EXPECT_TRUE(fresh.findChild<QRadioButton*>("r_Format_0")->isChecked());
  EXPECT_EQ(fresh.findChild<QSlider*>("imgTrackBar")->value(), 100);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fresh.findChild<QCheckBox*>(QString("chkIcon_%1").arg(i))->isChecked());
  EXPECT_EQ(fresh.findChild<QLineEdit*>("txtName")->text(), "*");
  EXPECT_TRUE(Named<QRadioButton>("Original size", &fresh)->isChecked());
  EXPECT_EQ(Named<QSpinBox>("Width", &fresh)->value(), 1920);
  EXPECT_EQ(Named<QSpinBox>("Height", &fresh)->value(), 1080);
  EXPECT_EQ(Named<QSpinBox>("Per cent", &fresh)->value(), 50);
  EXPECT_TRUE(Named<QCheckBox>("Only shrink", &fresh)->isChecked());
  EXPECT_FALSE(Named<QCheckBox>("Remove camera data and GPS", &fresh)->isChecked());
  EXPECT_FALSE(fresh.findChild<QCheckBox*>("chkCombine")->isChecked());
  fresh.hide();

  // Edited by hand, commas unquoted: still the icon sizes written.
  std::ofstream(config.File(), std::ios::binary | std::ios::trunc) << "[General]\nIconSizes=64,16\nQuality=7\n";
  TMainWindow edited;
  ASSERT_TRUE(edited.OpenFiles({src + "a.bmp"}));
  EXPECT_TRUE(edited.findChild<QCheckBox*>("chkIcon_0")->isChecked());
  EXPECT_FALSE(edited.findChild<QCheckBox*>("chkIcon_1")->isChecked());
  EXPECT_TRUE(edited.findChild<QCheckBox*>("chkIcon_2")->isChecked());
  EXPECT_EQ(edited.findChild<QSlider*>("imgTrackBar")->value(), 7);
  edited.hide();
}

TEST_F(Window, LabelsAreReadAsTheyShowAndNameWhatTheyDescribe) {
  WriteBmp(src + "a.bmp", 4, 3, 1);
  Open({"a.bmp"});
  auto* quality = Find<QLabel>("lblQualityPer");
  auto* status = Find<QLabel>("lblStatus");
  EXPECT_EQ(SpokenName(quality), "100 %");
  EXPECT_EQ(SpokenName(status), "Ready");
  Find<QSlider>("imgTrackBar")->setValue(37);
  EXPECT_EQ(SpokenName(quality), "37 %");
  // Each label is tied to what it describes.
  auto labelledBy = [](QWidget* w) {
    std::vector<std::string> names;
    for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label))
      names.push_back(other->text(QAccessible::Name).toStdString());
    return names;
  };
  EXPECT_EQ(labelledBy(Find<QSlider>("imgTrackBar")), std::vector<std::string>{"37 %"});
  EXPECT_EQ(labelledBy(status), std::vector<std::string>{"Status :"});
  // The status follows the batch.
  Choose(6);
  Find<QLineEdit>("txtSave")->setText(QString::fromStdString(out));
  ConvertAndWait();
  EXPECT_EQ(SpokenName(status), "Successful!");
}

TEST_F(Window, OffersOnlyTheTargetsThisBuildWrites) {
  WriteBmp(src + "a.bmp", 4, 3, 1);
  Open({"a.bmp"});
  int writable = 0;
  for (int i = 0; i < kTargetFormatCount; ++i) writable += TargetWritable(i) ? 1 : 0;
  const QList<QRadioButton*> shown = Find<QGroupBox>("groupFormat")->findChildren<QRadioButton*>();
  EXPECT_EQ(static_cast<int>(shown.size()), writable);
  for (QRadioButton* r : shown) {
    const int index = r->objectName().mid(QString("r_Format_").size()).toInt();
    EXPECT_TRUE(TargetWritable(index)) << index;
    EXPECT_TRUE(r->isVisible());
  }
}

// ---- the program ------------------------------------------------------------------------------

// The installed program as the file managers start it.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_CONFIG_HOME", runtime.path());
  }
  void Start(QProcess& p, const QStringList& args) {
    p.setProcessEnvironment(env);
    p.start(PRAVIK_CONVERTER, args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }
  QTemporaryDir runtime;
  QProcessEnvironment env;
};

TEST_F(Program, WithoutFilesEndsAtOnce) {
  QProcess p;
  Start(p, {});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(Program, SecondStartBringsTheFirstForwardAndEnds) {
  // The first instance: the guard as the program holds it.
  TSingleInstance first(runtime.path());
  ASSERT_TRUE(first.Acquire());
  int activated = 0;
  QObject::connect(&first, &TSingleInstance::Activated, [&] { ++activated; });
  EXPECT_FALSE(TSingleInstance(runtime.path()).Acquire());  // a second guard in the same session

  QProcess second;
  QTemporaryDir files;
  WriteBmp(files.filePath("x.bmp").toStdString(), 2, 2, 1);
  Start(second, {files.filePath("x.bmp")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return activated == 1; }, 5000));
}

TEST_F(Program, SecondProgramEndsWhileTheFirstStaysOpen) {
  QTemporaryDir files;
  WriteBmp(files.filePath("x.bmp").toStdString(), 2, 2, 1);
  QProcess first, second;
  Start(first, {files.filePath("x.bmp")});
  // The first one holds the lock once its window is up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(runtime.filePath("pravik-convert.socket")); }, 10000));
  Start(second, {files.filePath("x.bmp")});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(10000));
  // The lock went with it: a new start is the first again.
  TSingleInstance again(runtime.path());
  EXPECT_TRUE(again.Acquire());
}

}  // namespace
}  // namespace pravik::qt

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);  // never the user's own remembered choices
  // The offscreen platform says so for every window hint it cannot honour.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith("This plugin does not support")) return;
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  });
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

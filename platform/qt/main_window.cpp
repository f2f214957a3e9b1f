#include "platform/qt/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <mutex>
#include <type_traits>

#include "platform/qt/size_page.h"
#include "platform/window_logic.h"

namespace pravik::qt {

namespace {

constexpr std::array<const char*, 3> kIconItems = {"64x64", "32x32", "16x16"};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Runs f on the interface thread and waits for it; directly when already there.
template <class F>
auto OnUi(QObject* ui, F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (QThread::currentThread() == ui->thread()) return f();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(ui, std::forward<F>(f), Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(ui, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

// Runs f on the interface thread without waiting (progress, status): the
// batch does not slow down for the repaint.
template <class F>
void Later(QObject* ui, F&& f) {
  if (QThread::currentThread() == ui->thread())
    f();
  else
    QMetaObject::invokeMethod(ui, std::forward<F>(f), Qt::QueuedConnection);
}

// A value posted to a widget only when it changed: progress reports come
// per row, far more often than the bar can show a difference.
template <class T>
class TPosted {
 public:
  bool Changed(const T& value) {
    std::lock_guard lock(mutex_);
    if (has_ && value_ == value) return false;
    has_ = true;
    value_ = value;
    return true;
  }

 private:
  std::mutex mutex_;
  bool has_ = false;
  T value_{};
};

// The link label: grey, centred, underlined while the pointer is on it; a
// click opens the web site.
class TLinkLabel final : public QLabel {
 public:
  explicit TLinkLabel(const QString& text) : QLabel(text) {
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet("color: grey");
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void enterEvent(QEnterEvent*) override { SetUnderline(true); }
  void leaveEvent(QEvent*) override { SetUnderline(false); }
  void mouseReleaseEvent(QMouseEvent*) override { QDesktopServices::openUrl(QUrl(kWebSite)); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
      QDesktopServices::openUrl(QUrl(kWebSite));
    else
      QLabel::keyPressEvent(event);
  }

 private:
  void SetUnderline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
  }
};

// The engine's box flags as Qt's icon and buttons; answers back as the
// engine's button ids.
struct TBoxIcon {
  int Flag;
  QMessageBox::Icon Icon;
};
constexpr TBoxIcon kBoxIcons[] = {
    {mbIconInformation, QMessageBox::Information},
    {mbIconExclamation, QMessageBox::Warning},
    {mbIconQuestion, QMessageBox::Question},
};

// The remembered choices in QSettings("Pravik", "Image Converter"): on
// Linux ~/.config/Pravik/Image Converter.conf. Values are written as text;
// an edited file may hold a list where commas were not quoted ("64,32"),
// which is that text again. Anything else reads as absent, so LoadChoices
// falls back for it.
class TQtSettingsStore final : public ISettingsStore {
 public:
  std::optional<std::string> Read(const std::string& key) override {
    const QVariant value = settings_.value(Q(key));
    if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',').toStdString();
    return std::nullopt;
  }
  void Write(const std::string& key, const std::string& value) override { settings_.setValue(Q(key), Q(value)); }

 private:
  QSettings settings_{"Pravik", "Image Converter"};
};

}  // namespace

// ---- the ports the engine reaches the window and the platform through ------------------------

struct TMainWindow::TPorts {
  struct Form final : IForm {
    TMainWindow* w;
    void Show() override {
      OnUi(w, [this] {
        w->show();
        w->raise();
        w->activateWindow();
      });
    }
    void Hide() override {
      OnUi(w, [this] { w->hide(); });
    }
  };
  struct Radio final : IRadioGroup {
    TMainWindow* w;
    int GetItemIndex() const override {
      return OnUi(w, [this] { return w->formats_->checkedId(); });
    }
  };
  struct Track final : ITrackBar {
    TMainWindow* w;
    int GetPosition() const override {
      return OnUi(w, [this] { return w->track_->value(); });
    }
  };
  struct Checks final : ICheckGroup {
    TMainWindow* w;
    bool GetChecked(int index) const override {
      if (index < 0 || index >= 3) return false;
      return OnUi(w, [this, index] { return w->icons_[static_cast<std::size_t>(index)]->isChecked(); });
    }
    void SetChecked(int index, bool checked) override {
      if (index < 0 || index >= 3) return;
      OnUi(w, [this, index, checked] { w->icons_[static_cast<std::size_t>(index)]->setChecked(checked); });
    }
  };
  struct Check final : ICheckBox {
    TMainWindow* w;
    QCheckBox* box = nullptr;
    bool GetChecked() const override {
      return OnUi(w, [this] { return box->isEnabled() && box->isChecked(); });
    }
  };
  struct Size final : ISizePage {
    TMainWindow* w;
    TSizeChoice GetChoice() const override {
      return OnUi(w, [this] { return w->sizePage_->Choice(); });
    }
  };
  struct Edit final : IEdit {
    TMainWindow* w;
    QLineEdit* edit = nullptr;
    std::string GetText() const override {
      return OnUi(w, [this] { return edit->text().toStdString(); });
    }
    void SetText(const std::string& text) override {
      OnUi(w, [this, &text] { edit->setText(Q(text)); });
    }
  };
  struct Label final : ILabel {
    TMainWindow* w;
    TPosted<std::string> posted;
    void SetCaption(const std::string& caption) override {
      if (posted.Changed(caption)) Later(w, [this, caption] { w->status_->setText(Q(caption)); });
    }
  };
  struct Bar final : IProgressBar {
    TMainWindow* w;
    QProgressBar* bar = nullptr;
    TPosted<int> max, position;
    void SetMax(int value) override {
      if (max.Changed(value)) Later(w, [this, value] { bar->setMaximum(std::max(value, 0)); });
    }
    void SetPosition(int value) override {
      if (position.Changed(value)) Later(w, [this, value] { bar->setValue(value); });
    }
  };
  struct Button final : IButton {
    TMainWindow* w;
    void SetEnabled(bool enabled) override {
      Later(w, [this, enabled] { w->convert_->setEnabled(enabled); });
    }
  };
  struct Messages final : IMessageBox {
    TMainWindow* w;
    int ShowMessage(const std::string& text, const std::string& caption, int flags) override {
      return OnUi(w, [&] {
        QMessageBox box(w->isVisible() ? w : nullptr);
        box.setWindowTitle(Q(caption));
        box.setText(Q(text));
        box.setIcon(QMessageBox::NoIcon);
        for (const TBoxIcon& i : kBoxIcons)
          if ((flags & 0xF0) == i.Flag) box.setIcon(i.Icon);
        const bool yesNo = (flags & 0x0F) == mbYesNo;
        box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
        box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
        box.setObjectName(yesNo ? "questionBox" : "messageBox");
        box.setAccessibleName(Q(caption));
        const int answer = box.exec();
        if (!yesNo) return idOK;
        return answer == QMessageBox::Yes ? idYes : idNo;
      });
    }
  };
  struct Application final : IApplication {
    TMainWindow* w;
    std::function<void()> onException;
    // The batch runs beside the event loop: only a call on the interface
    // thread itself has messages to handle.
    void ProcessMessages() override {
      if (QThread::currentThread() == w->thread()) QCoreApplication::processEvents();
    }
    void Terminate() override {
      w->terminateRequested_ = true;
      QMetaObject::invokeMethod(w, [this] { w->EndIfRequested(); }, Qt::QueuedConnection);
    }
    void SetOnException(std::function<void()> handler) override { onException = std::move(handler); }
  };

  Form form;
  Radio radio;
  Track track;
  Checks checks;
  Check combine, strip;
  Size size;
  Edit name, save;
  Label status;
  Bar conversion, total;
  Button convert;
  Messages messages;
  Application application;
};

// ---- creation ---------------------------------------------------------------------------------

TMainWindow::TMainWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("mainDlg");
  setWindowTitle(kWindowCaption);
  setAccessibleName(kWindowCaption);
  setWindowIcon(QIcon::fromTheme("pravik-convert"));
  CreateControls();

  ports_ = std::make_unique<TPorts>();
  for (auto* p : {&ports_->form.w, &ports_->radio.w, &ports_->track.w, &ports_->checks.w, &ports_->combine.w,
                  &ports_->strip.w, &ports_->size.w, &ports_->name.w, &ports_->save.w, &ports_->status.w,
                  &ports_->conversion.w, &ports_->total.w, &ports_->convert.w, &ports_->messages.w,
                  &ports_->application.w})
    *p = this;
  ports_->combine.box = combine_;
  ports_->strip.box = strip_;
  ports_->name.edit = name_;
  ports_->save.edit = save_;
  ports_->conversion.bar = barConversion_;
  ports_->total.bar = barTotal_;
  TMainDlgPorts ports = WidgetPorts(*ports_);
  ports.messages = &ports_->messages;
  ports.application = &ports_->application;
  ports.sizePage = &ports_->size;
  ports.chkStrip = &ports_->strip;
  dlg_ = std::make_unique<TmainDlg>(ports);

  // First states.
  ports_->status.SetCaption("Ready");
  ports_->conversion.SetPosition(0);
  ports_->total.SetPosition(0);
  TQtSettingsStore store;
  restored_ = LoadChoices(store, DefaultWindowChoices());
  if (!TargetWritable(restored_.FormatIndex)) restored_.FormatIndex = DefaultWindowChoices().FormatIndex;
  ShowChoices(restored_);
  SetStayOnTop(true);
}

TMainWindow::~TMainWindow() {
  if (worker_.joinable()) {
    // Only when the program is ended from outside mid-batch: stop the batch,
    // and keep answering its calls on this thread until it has finished.
    std::atomic_ref<bool>(dlg_->imgCvt.AbortFlag).store(true);
    dlg_->isStopped = true;
    while (!workerDone_) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker_.join();
  }
}

void TMainWindow::CreateControls() {
  auto named = [](QWidget* w, const char* object, const QString& accessible) {
    w->setObjectName(object);
    w->setAccessibleName(accessible);
    return w;
  };
  auto* top = new QVBoxLayout(this);
  top->setSizeConstraint(QLayout::SetFixedSize);  // a dialog border: not resizable

  onTop_ = new QCheckBox("Always on top");
  named(onTop_, "chkOnTop", "Always on top");
  onTop_->setToolTip("Always on top");
  connect(onTop_, &QCheckBox::toggled, this, [this](bool on) { SetStayOnTop(on); });
  top->addWidget(onTop_);

  // r_Format: two columns, filled top to bottom.
  auto* group = new QGroupBox("Image Formats");
  named(group, "groupFormat", "Image Formats");
  auto* grid = new QGridLayout(group);
  formats_ = new QButtonGroup(this);
  // Only the targets this build writes: the others would fail every file.
  // The buttons keep the target's index as their id; the grid closes up.
  std::vector<int> writable;
  for (int i = 0; i < kTargetFormatCount; ++i)
    if (TargetWritable(i)) writable.push_back(i);
  const int perColumn = (static_cast<int>(writable.size()) + 1) / 2;
  for (int shown = 0; shown < static_cast<int>(writable.size()); ++shown) {
    const int i = writable[static_cast<std::size_t>(shown)];
    auto* radio = new QRadioButton(TargetFormat(i)->Item);
    named(radio, "r_Format", TargetFormat(i)->Item);
    radio->setObjectName(QString("r_Format_%1").arg(i));
    formats_->addButton(radio, i);
    grid->addWidget(radio, shown % perColumn, shown / perColumn);
  }
  connect(formats_, &QButtonGroup::idClicked, this, [this](int id) { ShowFormatTabs(id); });  // r_FormatClick
  top->addWidget(group);

  pages_ = new QTabWidget;
  named(pages_, "pgControl", "Settings");
  for (int p = 0; p < kFormatPageCount; ++p) {
    auto* page = new QWidget;
    const char* caption = kFormatPageCaptions[static_cast<std::size_t>(p)];
    named(page, "", caption);
    page->setObjectName(QString("page_%1").arg(p));
    pageWidgets_.push_back(page);
    pages_->addTab(page, caption);
  }
  {
    auto* row = new QHBoxLayout(pageWidgets_[pgQuality]);
    track_ = new QSlider(Qt::Horizontal);
    named(track_, "imgTrackBar", "Quality");
    track_->setRange(0, 100);
    track_->setSingleStep(1);
    track_->setPageStep(2);
    track_->setTickPosition(QSlider::NoTicks);
    connect(track_, &QSlider::valueChanged, this, [this] { imgTrackBarChange(); });
    // A screen reader reads the label as what it shows ("100 %"), told
    // what it belongs to by the buddy relation.
    qualityPer_ = new QLabel;
    qualityPer_->setObjectName("lblQualityPer");
    qualityPer_->setBuddy(track_);
    qualityPer_->setMinimumWidth(qualityPer_->fontMetrics().horizontalAdvance("100 %") + 4);
    row->addWidget(track_, 1);
    row->addWidget(qualityPer_);
  }
  {
    auto* row = new QHBoxLayout(pageWidgets_[pgIconSize]);
    for (std::size_t i = 0; i < kIconItems.size(); ++i) {
      auto* box = new QCheckBox(kIconItems[i]);
      named(box, "", kIconItems[i]);
      box->setObjectName(QString("chkIcon_%1").arg(i));
      icons_.push_back(box);
      row->addWidget(box);
    }
  }
  {
    auto* column = new QVBoxLayout(pageWidgets_[pgRename]);
    name_ = new QLineEdit;
    named(name_, "txtName", "Rename pattern");
    name_->setMaxLength(1024);
    column->addWidget(name_);
    // The document is named by the pattern, "*" standing for the first file.
    combine_ = new QCheckBox("Combine into one file");
    named(combine_, "chkCombine", "Combine into one file");
    column->addWidget(combine_);
  }
  {
    auto* column = new QVBoxLayout(pageWidgets_[pgSave]);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    save_ = new QLineEdit;
    named(save_, "txtSave", "Save folder");
    browse_ = new QPushButton("browse...");
    named(browse_, "btnBrowse", "browse...");
    browse_->setAutoDefault(false);
    connect(browse_, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    row->addWidget(save_, 1);
    row->addWidget(browse_);
    column->addLayout(row);
    strip_ = new QCheckBox("Remove camera data and GPS");
    named(strip_, "chkStrip", "Remove camera data and GPS");
    column->addWidget(strip_);
  }
  // The Size page is the window's own (the page list is shared with the
  // Windows window): after the others, so their indices stay.
  sizePage_ = new TSizePage;
  sizeTab_ = pages_->addTab(sizePage_, "Size");
  top->addWidget(pages_);

  auto* buttons = new QHBoxLayout;
  convert_ = new QPushButton("Convert");
  named(convert_, "btnConvert", "Convert");
  convert_->setDefault(true);
  cancel_ = new QPushButton("Cancel");
  named(cancel_, "btnCancel", "Cancel");
  cancel_->setAutoDefault(false);
  connect(convert_, &QPushButton::clicked, this, [this] { btnConvertClick(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { dlg_->btnCancelClick(this); });
  buttons->addStretch();
  buttons->addWidget(convert_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  top->addLayout(buttons);

  auto* progress = new QGridLayout;
  auto label = [&](const char* object, const char* text, int row) {
    auto* l = new QLabel(text);
    named(l, object, text);
    progress->addWidget(l, row, 0, Qt::AlignRight);
    return l;
  };
  label("Label1", "Current :", 0);
  barConversion_ = new QProgressBar;
  named(barConversion_, "barConversion", "Current file");
  progress->addWidget(barConversion_, 0, 1);
  label("Label3", "Total :", 1);
  barTotal_ = new QProgressBar;
  named(barTotal_, "barTotal", "Total");
  progress->addWidget(barTotal_, 1, 1);
  QLabel* statusCaption = label("Label4", "Status :", 2);
  // Read as what it shows ("Ready", the counts), labelled by "Status :".
  status_ = new QLabel;
  status_->setObjectName("lblStatus");
  statusCaption->setBuddy(status_);
  progress->addWidget(status_, 2, 1);
  for (QProgressBar* bar : {barConversion_, barTotal_}) {
    bar->setRange(0, 100);
    bar->setTextVisible(true);
    bar->setMaximumHeight(fontMetrics().height() + 4);
  }
  top->addLayout(progress);

  auto* link = new TLinkLabel(kLinkText);
  named(link, "acURLLabel1", kLinkText);
  link->setAccessibleDescription(kWebSite);
  top->addWidget(link);
}

// ---- start-up, placement ----------------------------------------------------------------------

bool TMainWindow::OpenFiles(const std::vector<std::string>& paths) {
  PlaceAtPointer();
  if (!dlg_->OpenFiles(SelectionFromPaths(paths))) return false;
  // The engine starts with every icon size and "*": the remembered ones again.
  ShowChoices(restored_);
  return true;
}

// ---- remembered choices ---------------------------------------------------------------------

TWindowChoices TMainWindow::Choices() const {
  TWindowChoices c;
  c.FormatIndex = formats_->checkedId();
  c.Quality = track_->value();
  for (std::size_t i = 0; i < icons_.size(); ++i) c.IconSizes[i] = icons_[i]->isChecked();
  c.Pattern = name_->text().toStdString();
  c.Size = sizePage_->Choice();
  c.Strip = strip_->isChecked();
  c.Combine = combine_->isChecked();
  return c;
}

void TMainWindow::ShowChoices(const TWindowChoices& c) {
  if (QAbstractButton* format = formats_->button(c.FormatIndex)) format->setChecked(true);
  ShowFormatTabs(formats_->checkedId());
  track_->setValue(c.Quality);
  imgTrackBarChange();
  for (std::size_t i = 0; i < icons_.size(); ++i) icons_[i]->setChecked(c.IconSizes[i]);
  name_->setText(Q(c.Pattern));
  sizePage_->SetChoice(c.Size);
  strip_->setChecked(c.Strip);
  combine_->setChecked(c.Combine);
}

void TMainWindow::PlaceAtPointer() {
  adjustSize();
  // On Wayland the compositor places windows, and a program knows the
  // pointer only over its own windows.
  if (QGuiApplication::platformName().startsWith("wayland")) return;
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect s = screen->geometry();
  const QSize outer = frameGeometry().size();
  const TWindowPlace place =
      pravik::PlaceAtPointer(pointer.x(), pointer.y(), s.width(), s.height(), outer.width(), outer.height());
  move(place.Left, place.Top);
}

void TMainWindow::BringToFront() {
  if (!isVisible()) return;  // still starting, or already ending
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// ---- the window's own handlers ------------------------------------------------------------------

void TMainWindow::ShowFormatTabs(int index) {
  pages_->show();
  if (TargetFormat(index) == nullptr) {
    pages_->hide();
    return;
  }
  pages_->hide();
  const TFormatTabs shown = FormatTabs(index);
  pages_->setTabVisible(pgQuality, shown.Quality);
  pages_->setTabVisible(pgIconSize, shown.IconSize);
  pages_->setTabVisible(pgRename, true);
  pages_->setTabVisible(pgSave, true);
  pages_->setTabEnabled(sizeTab_, shown.Size);
  combine_->setEnabled(shown.Combine);
  pages_->setCurrentIndex(shown.Active);
  pages_->show();
}

void TMainWindow::imgTrackBarChange() { qualityPer_->setText(QString::number(track_->value()) + " %"); }

void TMainWindow::btnBrowseClick() {
  QFileDialog dialog(this, "Select folder", save_->text());
  dialog.setObjectName("folderDialog");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, "Select");
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    save_->setText(dialog.selectedFiles().front());
}

void TMainWindow::SetStayOnTop(bool on) {
  if (onTop_->isChecked() != on) onTop_->setChecked(on);
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);  // hides the window
  if (visible) show();
}

void TMainWindow::btnConvertClick() {
  // Enter reaches here too; Convert is disabled while a batch runs.
  if (worker_.joinable() || !convert_->isEnabled()) return;
  {
    TQtSettingsStore store;
    SaveChoices(store, Choices());
  }
  convert_->setEnabled(false);
  workerDone_ = false;
  worker_ = std::thread([this] {
    try {
      dlg_->btnConvertClick(this);
    } catch (...) {
      // What escapes the batch ends the program without a message.
      if (ports_->application.onException) ports_->application.onException();
    }
    workerDone_ = true;
    QMetaObject::invokeMethod(this, [this] { BatchEnded(); }, Qt::QueuedConnection);
  });
}

void TMainWindow::BatchEnded() {
  if (worker_.joinable()) worker_.join();
  convert_->setEnabled(true);  // also after "Directory ... is not exists.", which ends before the batch
  EndIfRequested();
}

void TMainWindow::EndIfRequested() {
  // A running batch ends at its next file and comes back here.
  if (terminateRequested_ && !worker_.joinable()) emit Terminated();
}

void TMainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter presses the default button, Convert, as in a dialog; on a focused
  // button it presses that button. The edits pass Enter on to the window.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QWidget::keyPressEvent(event);
  if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled())
    button->click();
  else if (convert_->isEnabled())
    convert_->click();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // FormClose hides the window and ends the program
  dlg_->FormClose(this);
}

}  // namespace pravik::qt

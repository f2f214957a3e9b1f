/*
 * Builds the Size page and keeps its radios, spin boxes and preset combo in step through signal
 * connections. Choice reads the widgets into a TSizeChoice and SetChoice writes one back.
 * SetChoice sets the values before the mode, because each value change checks its own mode's
 * radio. Picking a preset writes width and height, and any change to either size reselects the
 * combo item that SizePresetFor names for the pair.
 */
#include "platform/qt/size_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

namespace pravik::qt {

namespace {

// Sets both the object name and the accessible name, and returns the widget so that creating and
// naming fit in one expression.
template <class W>
W* Named(W* w, const char* object, const char* accessible) {
  w->setObjectName(object);
  w->setAccessibleName(accessible);
  return w;
}

// The range starts at 1, so a size or per cent of zero cannot be entered.
QSpinBox* Spin(const char* object, const char* accessible, int max, const char* suffix) {
  auto* spin = Named(new QSpinBox, object, accessible);
  spin->setRange(1, max);
  spin->setSuffix(suffix);
  return spin;
}

}  // namespace

TSizePage::TSizePage() {
  setObjectName("pageSize");
  setAccessibleName("Size");
  original_ = Named(new QRadioButton("Original size"), "rbOriginal", "Original size");
  fit_ = Named(new QRadioButton("Fit within"), "rbFit", "Fit within");
  percent_ = Named(new QRadioButton("Per cent"), "rbPercent", "Per cent");
  // The group's ids carry the TSizeMode values of the three radios.
  auto* modes = new QButtonGroup(this);
  modes->addButton(original_, static_cast<int>(TSizeMode::Original));
  modes->addButton(fit_, static_cast<int>(TSizeMode::Fit));
  modes->addButton(percent_, static_cast<int>(TSizeMode::Percent));

  // Made in the order Tab visits them: as they stand on the page.
  width_ = Spin("spnWidth", "Width", kMaxFitSide, " px");
  height_ = Spin("spnHeight", "Height", kMaxFitSide, " px");
  preset_ = Named(new QComboBox, "cbPreset", "Preset");
  for (const TSizePreset& p : kSizePresets) preset_->addItem(QString::fromUtf8(p.Name));
  preset_->addItem(kCustomPreset);
  onlyShrink_ = Named(new QCheckBox("Only shrink"), "chkOnlyShrink", "Only shrink");
  percentValue_ = Spin("spnPercent", "Per cent", kMaxPercent, " %");

  // setBuddy ties each caption to the field it names.
  auto label = [](const char* text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
  };
  auto* grid = new QGridLayout(this);
  grid->addWidget(original_, 0, 0);
  grid->addWidget(fit_, 1, 0);
  auto* box = new QHBoxLayout;
  box->addWidget(label("Width", width_));
  box->addWidget(width_);
  box->addWidget(label("Height", height_));
  box->addWidget(height_);
  box->addStretch();
  grid->addLayout(box, 1, 1);
  auto* more = new QHBoxLayout;
  more->addWidget(label("Preset", preset_));
  more->addWidget(preset_);
  more->addWidget(onlyShrink_);
  more->addStretch();
  grid->addLayout(more, 2, 1);
  grid->addWidget(percent_, 3, 0);
  auto* per = new QHBoxLayout;
  per->addWidget(percentValue_);
  per->addStretch();
  grid->addLayout(per, 3, 1);
  // Column 1 takes all spare width, while column 0 holds only the radios.
  grid->setColumnStretch(1, 1);

  // Editing a value chooses the mode it belongs to: nobody types a width
  // meaning to keep the original size.
  auto choose = [](QRadioButton* mode) { return [mode] { mode->setChecked(true); }; };
  connect(width_, &QSpinBox::valueChanged, this, [this] { ShowPreset(); });
  connect(height_, &QSpinBox::valueChanged, this, [this] { ShowPreset(); });
  connect(width_, &QSpinBox::valueChanged, fit_, choose(fit_));
  connect(height_, &QSpinBox::valueChanged, fit_, choose(fit_));
  // activated fires only when the user picks an item, not on ShowPreset's setCurrentIndex, so
  // showing a preset never applies one.
  connect(preset_, &QComboBox::activated, this, [this](int index) { ApplyPreset(index); });
  connect(percentValue_, &QSpinBox::valueChanged, percent_, choose(percent_));

  // The defaults leave the widgets and the combo consistent before any saved choice arrives.
  SetChoice(TSizeChoice{});
}

TSizeChoice TSizePage::Choice() const {
  TSizeChoice c;
  // Fit is tested before Percent, and with neither checked the mode is Original.
  c.Mode = fit_->isChecked() ? TSizeMode::Fit : percent_->isChecked() ? TSizeMode::Percent : TSizeMode::Original;
  c.Width = width_->value();
  c.Height = height_->value();
  c.Percent = percentValue_->value();
  c.OnlyShrink = onlyShrink_->isChecked();
  return c;
}

void TSizePage::SetChoice(const TSizeChoice& c) {
  width_->setValue(c.Width);
  height_->setValue(c.Height);
  percentValue_->setValue(c.Percent);
  onlyShrink_->setChecked(c.OnlyShrink);
  // The mode last: setting the values chose theirs.
  (c.Mode == TSizeMode::Fit ? fit_ : c.Mode == TSizeMode::Percent ? percent_ : original_)->setChecked(true);
  ShowPreset();
}

void TSizePage::ShowPreset() { preset_->setCurrentIndex(SizePresetFor(width_->value(), height_->value())); }

void TSizePage::ApplyPreset(int index) {
  if (index < 0 || index >= kSizePresetCount) return;  // "Custom" keeps the values
  // Setting the width first fires ShowPreset with the old height, which may briefly show another
  // item; the final ShowPreset settles it.
  width_->setValue(kSizePresets[index].Width);
  height_->setValue(kSizePresets[index].Height);
  ShowPreset();
}

}  // namespace pravik::qt

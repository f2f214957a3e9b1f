// Widgets that only hold their values: the starting point of test fakes.
// Each field is public so the owner can set and read it directly.
#pragma once

#include <array>
#include <string>

#include "app/choices.h"
#include "app/ports.h"

namespace pravik {

// Show and Hide only flip Visible, so a test reads Visible to learn whether the owner showed or
// hid the form last.
class TValueForm : public IForm {
 public:
  void Show() override { Visible = true; }
  void Hide() override { Visible = false; }
  bool Visible = false;
};

class TValueRadioGroup : public IRadioGroup {
 public:
  // Returns ItemIndex exactly as the test set it, with no range check; it starts at 0, the first
  // item.
  int GetItemIndex() const override { return ItemIndex; }
  int ItemIndex = 0;
};

class TValueTrackBar : public ITrackBar {
 public:
  int GetPosition() const override { return Position; }
  // Starts at 100, the top of the 0..100 track-bar range, which matches the default of
  // TTargetSettings::Quality.
  int Position = 100;
};

class TValueCheckGroup : public ICheckGroup {
 public:
  // Indexes outside 0..2 read as unchecked and are ignored on write, so no call can touch memory
  // past the three boxes (64x64, 32x32, 16x16 in TTargetSettings::IconSizes).
  bool GetChecked(int index) const override { return index >= 0 && index < 3 && Checked[index]; }
  void SetChecked(int index, bool checked) override {
    if (index >= 0 && index < 3) Checked[index] = checked;
  }
  // All three start unchecked, unlike TTargetSettings::IconSizes, which starts with all three
  // true.
  std::array<bool, 3> Checked{};
};

class TValueCheckBox : public ICheckBox {
 public:
  bool GetChecked() const override { return Checked; }
  bool Checked = false;
};

class TValueSizePage : public ISizePage {
 public:
  TSizeChoice GetChoice() const override { return Choice; }
  TSizeChoice Choice;
};

class TValueEdit : public IEdit {
 public:
  TValueEdit() = default;
  // Lets a test build the edit with its text already in place.
  explicit TValueEdit(std::string text) : Text(std::move(text)) {}
  std::string GetText() const override { return Text; }
  void SetText(const std::string& text) override { Text = text; }
  std::string Text;
};

class TValueLabel : public ILabel {
 public:
  void SetCaption(const std::string& caption) override { Caption = caption; }
  std::string Caption;
};

class TValueProgressBar : public IProgressBar {
 public:
  void SetMax(int max) override { Max = max; }
  void SetPosition(int position) override { Position = position; }
  // Max starts at 100 and Position at 0, an empty bar.
  int Max = 100;
  int Position = 0;
};

class TValueButton : public IButton {
 public:
  void SetEnabled(bool enabled) override { Enabled = enabled; }
  // Starts enabled; SetEnabled records each change for the test to read.
  bool Enabled = true;
};

}  // namespace pravik

// The window's "Size" page: original size, fit within a box (with presets),
// or a per cent, over the same resize step as the command line's --resize.
#pragma once

#include <QWidget>

#include "app/choices.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

namespace pravik::qt {

class TSizePage final : public QWidget {
 public:
  TSizePage();

  TSizeChoice Choice() const;
  void SetChoice(const TSizeChoice& choice);

 private:
  // The preset item that names the box now shown, or "Custom".
  void ShowPreset();
  void ApplyPreset(int index);

  QRadioButton* original_ = nullptr;
  QRadioButton* fit_ = nullptr;
  QRadioButton* percent_ = nullptr;
  QSpinBox* width_ = nullptr;
  QSpinBox* height_ = nullptr;
  QSpinBox* percentValue_ = nullptr;
  QComboBox* preset_ = nullptr;
  QCheckBox* onlyShrink_ = nullptr;
};

}  // namespace pravik::qt

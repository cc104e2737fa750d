// One control of the window as plain state: what the view shows for it. The
// window's logic writes these records; tests read them; the Qt view copies them
// onto its widgets after every event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sparvane {

// RGB, or the system's button-face colour.
using Colour = uint32_t;
inline constexpr Colour kButtonFace = 0x80000000;
inline constexpr Colour kRed = 0xFF0000;
inline constexpr Colour kGreen = 0x00FF00;
inline constexpr Colour kYellow = 0xFFFF00;
inline constexpr Colour kWhite = 0xFFFFFF;
inline constexpr Colour kCyan = 0x00FFFF;
inline constexpr Colour kGrey = 0x808080;
inline constexpr Colour kSilver = 0xC0C0C0;
inline constexpr Colour kSkyBlue = 0xA6CAF0;
inline constexpr Colour kBlack = 0x000000;

enum class ControlKind {
  kLabel,
  kEdit,
  kButton,
  kCheckBox,
  kComboBox,
  kProgressBar,
  kGroup,
  kBevel
};

// An item of a combo box and the number attached to it.
struct ComboItem {
  std::string text;
  int number = 0;
  friend bool operator==(const ComboItem&, const ComboItem&) = default;
};

struct Control {
  ControlKind kind = ControlKind::kLabel;
  std::string text;  // caption or edit text
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  Colour colour = kButtonFace;  // background
  Colour fontColour = kBlack;
  int fontSize = 8;
  bool bold = false;
  bool italic = false;
  bool visible = true;
  bool enabled = true;
  bool readOnly = false;
  bool checked = false;
  std::vector<ComboItem> items;  // combo box
  int itemIndex = -1;
  int minimum = 0;  // progress bar
  int maximum = 100;
  int position = 0;

  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
};

}  // namespace sparvane

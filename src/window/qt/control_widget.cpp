/*
 * Makes one Qt widget per control kind and copies a control record onto it: geometry relative to a
 * parent origin, font, palette colours by kind, kind-specific content, then enabled and visible.
 * Each helper compares the widget's current state with the record and sets only what differs, so
 * CopyControl can run after every event. MakeControlWidget must have built the widget from the
 * same kind, since the content copy casts the widget to that kind's class.
 */
#include "window/qt/control_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace sparvane::qt {

namespace {

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

// Colours are read as 0xRRGGBB, so 0x00FF00 gives (0, 255, 0); kButtonFace is not split into bytes
// but takes the widget's own button colour from its palette.
QColor ColourOf(Colour c, const QWidget& w) {
  if (c == kButtonFace) return w.palette().color(QPalette::Button);
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

void SetPaletteColour(QWidget& w, QPalette::ColorRole role, const QColor& colour) {
  // Returns early when the role already has the colour, so a repeated copy never calls setPalette.
  if (w.palette().color(role) == colour) return;
  QPalette p = w.palette();
  p.setColor(role, colour);
  w.setPalette(p);
}

void CopyFont(const Control& c, QWidget& w) {
  QFont f = WindowFont(c.fontSize);
  f.setBold(c.bold);
  f.setItalic(c.italic);
  // Size, weight and slant are compared together, and the font is set only on a change.
  if (w.font() != f) w.setFont(f);
}

void CopyColours(const Control& c, QWidget& w) {
  const QColor text = ColourOf(c.fontColour, w);
  switch (c.kind) {
    case ControlKind::kLabel: {
      // A label on the button face is see-through; a coloured one is filled.
      const bool filled = c.colour != kButtonFace;
      if (w.autoFillBackground() != filled) w.setAutoFillBackground(filled);
      if (filled) SetPaletteColour(w, QPalette::Window, ColourOf(c.colour, w));
      SetPaletteColour(w, QPalette::WindowText, text);
      break;
    }
    case ControlKind::kEdit:
      SetPaletteColour(w, QPalette::Base, ColourOf(c.colour, w));
      SetPaletteColour(w, QPalette::Text, text);
      break;
    case ControlKind::kButton:
      SetPaletteColour(w, QPalette::ButtonText, text);
      break;
    case ControlKind::kCheckBox:
    case ControlKind::kGroup:
      SetPaletteColour(w, QPalette::WindowText, text);
      break;
    case ControlKind::kComboBox:
    case ControlKind::kProgressBar:
    case ControlKind::kBevel:
      break;
  }
}

void CopyContent(const Control& c, QWidget& w) {
  const QString text = Text(c.text);
  switch (c.kind) {
    case ControlKind::kLabel: {
      auto& l = static_cast<QLabel&>(w);
      if (l.text() != text) l.setText(text);
      break;
    }
    case ControlKind::kEdit: {
      auto& e = static_cast<QLineEdit&>(w);
      // setText would move the cursor to the end, so equal text is left alone while the operator
      // types.
      if (e.text() != text) e.setText(text);
      if (e.isReadOnly() != c.readOnly) e.setReadOnly(c.readOnly);
      break;
    }
    case ControlKind::kButton: {
      auto& b = static_cast<QPushButton&>(w);
      if (b.text() != text) b.setText(text);
      break;
    }
    case ControlKind::kCheckBox: {
      auto& b = static_cast<QCheckBox&>(w);
      if (b.text() != text) b.setText(text);
      if (b.isChecked() != c.checked) b.setChecked(c.checked);
      break;
    }
    case ControlKind::kComboBox: {
      auto& b = static_cast<QComboBox&>(w);
      // The list counts as the same only when the count and each item's text and number match; any
      // difference rebuilds the whole list before the index is set.
      bool same = b.count() == static_cast<int>(c.items.size());
      for (int i = 0; same && i < b.count(); ++i) {
        const ComboItem& item = c.items[static_cast<size_t>(i)];
        same = b.itemText(i) == Text(item.text) && b.itemData(i).toInt() == item.number;
      }
      if (!same) {
        b.clear();
        for (const ComboItem& item : c.items) b.addItem(Text(item.text), item.number);
      }
      if (b.currentIndex() != c.itemIndex) b.setCurrentIndex(c.itemIndex);
      break;
    }
    case ControlKind::kProgressBar: {
      auto& p = static_cast<QProgressBar&>(w);
      // The range is set before the value, so the position is checked against the record's range
      // rather than the widget's old one.
      if (p.minimum() != c.minimum || p.maximum() != c.maximum) p.setRange(c.minimum, c.maximum);
      if (p.value() != c.position) p.setValue(c.position);
      break;
    }
    case ControlKind::kGroup: {
      auto& g = static_cast<QGroupBox&>(w);
      if (g.title() != text) g.setTitle(text);
      break;
    }
    case ControlKind::kBevel:
      break;
  }
}

}  // namespace

QFont WindowFont(int pointSize) {
  QFont f;
  // Liberation Sans runs a little narrower than the design's face, so every
  // caption of the design still fits its control.
  f.setFamilies({"Tahoma", "Liberation Sans", "DejaVu Sans"});
  f.setPointSize(pointSize);
  return f;
}

QWidget* MakeControlWidget(const Control& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::kLabel: {
      auto* l = new QLabel(parent);
      // Plain text, so record texts that contain markup characters show as written.
      l->setTextFormat(Qt::PlainText);
      return l;
    }
    case ControlKind::kEdit:
      return new QLineEdit(parent);
    case ControlKind::kButton: {
      auto* b = new QPushButton(parent);
      b->setAutoDefault(false);
      return b;
    }
    case ControlKind::kCheckBox:
      return new QCheckBox(parent);
    case ControlKind::kComboBox:
      return new QComboBox(parent);
    case ControlKind::kProgressBar: {
      auto* p = new QProgressBar(parent);
      // Only the bar is drawn, with no percentage text.
      p->setTextVisible(false);
      return p;
    }
    case ControlKind::kGroup: {
      // The caption sits on the frame's top line, as in the design, not above it.
      auto* g = new QGroupBox(parent);
      g->setStyleSheet(
          "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
          "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 2px; }");
      return g;
    }
    case ControlKind::kBevel: {
      auto* f = new QFrame(parent);
      f->setFrameStyle(QFrame::Box | QFrame::Sunken);
      return f;
    }
  }
  // Reached only for a kind value outside the cases above, which gets a bare widget.
  return new QWidget(parent);
}

void CopyControl(const Control& c, QWidget& w, QPoint origin) {
  // Records count from the window's client area: a control at left 20, top 100 inside a group at
  // 8, 90 is placed at 12, 10 within the group.
  const QRect r(c.left - origin.x(), c.top - origin.y(), c.width, c.height);
  if (w.geometry() != r) w.setGeometry(r);
  CopyFont(c, w);
  CopyColours(c, w);
  CopyContent(c, w);
  if (w.isEnabled() != c.enabled) w.setEnabled(c.enabled);
  // isHidden equal to visible means the two disagree: either a visible record on a hidden widget,
  // or the reverse.
  if (w.isHidden() == c.visible) w.setHidden(!c.visible);
}

}  // namespace sparvane::qt

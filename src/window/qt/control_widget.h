// One widget for one control record, and the copy of the record onto it. Only
// what differs is set, so that a copy after every event costs little and does
// not disturb what the operator is typing.
#pragma once

#include <QWidget>

#include "window/control.h"

namespace sparvane::qt {

// The widget for the record's kind, a child of parent.
QWidget* MakeControlWidget(const Control& control, QWidget* parent);

// Copies geometry, text, font, colours, visible, enabled, read-only, checked,
// items and progress from the record. origin: where the widget's parent lies
// in the window (the records count from the window's client area).
void CopyControl(const Control& control, QWidget& widget, QPoint origin = {});

// The font of the window at a size in points: the design's face where it is
// installed, else a free face of close metrics.
QFont WindowFont(int pointSize);

}  // namespace sparvane::qt

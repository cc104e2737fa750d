/*
 * Lists every control of TForm1 under its member name and, for fields inside a group box, with
 * that group's record as well. The stringizing macros keep each name identical to its member.
 * BuildWidgets uses the name as the widget's object name, and ControlWidget later searches by that
 * name.
 */
#include "window/qt/form_controls.h"

namespace sparvane::qt {

// Expands to a NamedControl with no group, so the widget lies directly in the window.
#define SPARVANE_CONTROL(name) \
  { #name, &form.name }
#define SPARVANE_IN_GROUP(name, group) \
  { #name, &form.name, &form.group }

// Each group must come before its fields, because BuildWidgets looks up the group's widget with
// at() and cannot find a group that has not been built yet. Widgets are created, stacked and
// copied in this order.
std::vector<NamedControl> FormControls(TForm1& form) {
  // clang-format off
  return {
      SPARVANE_CONTROL(GroupHW),
      SPARVANE_CONTROL(GroupSet),
      SPARVANE_CONTROL(Bevel1),
      SPARVANE_CONTROL(Bevel2),
      SPARVANE_CONTROL(Bevel3),
      SPARVANE_CONTROL(Bevel4),
      SPARVANE_CONTROL(LabelPSWD),
      SPARVANE_CONTROL(EditFile),
      SPARVANE_CONTROL(ButtonSetFile),
      SPARVANE_CONTROL(ButtonSetFileExe),
      SPARVANE_CONTROL(ButtonUpload),
      SPARVANE_CONTROL(ComboBoxComPort),
      SPARVANE_CONTROL(ButtonConnect),
      SPARVANE_CONTROL(ButtonAuto),
      SPARVANE_CONTROL(CheckBoxAutoDisconnect),
      SPARVANE_CONTROL(CheckBoxAutoUpload),
      SPARVANE_CONTROL(ButtonSpecial),
      SPARVANE_CONTROL(ButtonDownload),
      SPARVANE_CONTROL(ButtonSpecTunnel),
      SPARVANE_CONTROL(ProgressBarTotal),
      SPARVANE_CONTROL(ProgressBarPart),
      SPARVANE_CONTROL(LabelInfo),
      SPARVANE_CONTROL(LabelInfo1),
      SPARVANE_CONTROL(Label1),
      SPARVANE_CONTROL(Label2),
      SPARVANE_CONTROL(Label3),
      SPARVANE_CONTROL(Label4),
      SPARVANE_CONTROL(LabelCreateList),
      SPARVANE_IN_GROUP(EditProcessor, GroupHW),
      SPARVANE_IN_GROUP(EditCustomer, GroupHW),
      SPARVANE_IN_GROUP(EditHWKey, GroupHW),
      SPARVANE_IN_GROUP(EditBLlen, GroupHW),
      SPARVANE_IN_GROUP(EditBLver, GroupHW),
      SPARVANE_IN_GROUP(LabelSetInfo, GroupSet),
      SPARVANE_IN_GROUP(EditBoot, GroupSet),
      SPARVANE_IN_GROUP(EditSN, GroupSet),
      SPARVANE_IN_GROUP(EditLastProg, GroupSet),
      SPARVANE_IN_GROUP(EditVerHex, GroupSet),
      SPARVANE_IN_GROUP(EditNote, GroupSet),
      SPARVANE_CONTROL(ButtonLD),
      SPARVANE_CONTROL(ButtonST),
      SPARVANE_CONTROL(EditSTLDadr),
      SPARVANE_CONTROL(EditSTLDdat),
      SPARVANE_CONTROL(LabelSTLD1),
      SPARVANE_CONTROL(LabelSTLD2),
      SPARVANE_CONTROL(ButtonER),
      SPARVANE_CONTROL(ButtonEW),
      SPARVANE_CONTROL(EditEEfrom),
      SPARVANE_CONTROL(EditEEto),
      SPARVANE_CONTROL(LabelEE1),
      SPARVANE_CONTROL(LabelEEinfo),
  };
  // clang-format on
}

#undef SPARVANE_IN_GROUP
#undef SPARVANE_CONTROL

}  // namespace sparvane::qt

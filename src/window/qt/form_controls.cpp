#include "window/qt/form_controls.h"

namespace sparvane::qt {

#define SPARVANE_CONTROL(name) \
  NamedControl {               \
#name, &form.name          \
  }

std::vector<NamedControl> FormControls(TForm1& form) {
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
      SPARVANE_CONTROL(EditProcessor),
      SPARVANE_CONTROL(EditCustomer),
      SPARVANE_CONTROL(EditHWKey),
      SPARVANE_CONTROL(EditBLlen),
      SPARVANE_CONTROL(EditBLver),
      SPARVANE_CONTROL(LabelSetInfo),
      SPARVANE_CONTROL(EditBoot),
      SPARVANE_CONTROL(EditSN),
      SPARVANE_CONTROL(EditLastProg),
      SPARVANE_CONTROL(EditVerHex),
      SPARVANE_CONTROL(EditNote),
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
}

#undef SPARVANE_CONTROL

}  // namespace sparvane::qt

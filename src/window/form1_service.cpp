// TForm1's service commands, for a station with a service level: the flash read
// back into a file, single bytes loaded and stored, the EEPROM read and written,
// and the tunnel switched.
#include <cstdio>

#include "files/markers.h"
#include "files/parse_number.h"
#include "jobs/eeprom_jobs.h"
#include "window/form1.h"

namespace sparvane {

namespace {

// Runs the service commands. Download only records the target file, opens the link if needed, and
// sets downloadState to 1. Load and store pass the typed address straight to channel requests and
// show the outcome in the data field, which is marked for kFlashTicks ticks. EEPROM read and write
// clamp the typed range to the unit's EEPROM size before asking for a file and posting the
// request. The tunnel button sends a test request whose value depends on whether the link already
// runs through the tunnel.
constexpr int kFlashTicks = 25;
constexpr const char* kBinFilter = "Binary (*.bin)|*.BIN";

// A path typed without any dot gets the extension.
std::string WithExtension(const std::string& path, const char* extension) {
  // For example, "dump" becomes "dump.hex", while "dir.v2/dump" stays as typed, because a dot
  // anywhere counts.
  return path.find('.') == std::string::npos ? path + extension : path;
}

}  // namespace

void TForm1::Download(const Control*) {
  // Refused while a download or an upload is pending, or without a service level.
  if (downloadState != 0 || uploadState != 0 || ReadTestLevel() == 0) return;
  FileDialogOptions o;
  o.initialDir = ExeDir();
  o.filter = "Intel hex (*.hex)|*.HEX";
  o.askOverwrite = true;
  const std::optional<std::string> chosen = ui_.SaveFileDialog(o);
  if (!chosen) return;
  saveDialog1Path = WithExtension(*chosen, ".hex");
  firmwarePath = saveDialog1Path;
  // In automatic mode the field keeps the detected file, and only firmwarePath changes.
  if (autoMode == 0) SetEditFileText(saveDialog1Path);
  if (!channel.WorkerRunning()) Connect(nullptr);
  // As for an upload: nothing is left wanted when the port would not open.
  if (!channel.WorkerRunning()) return;
  downloadState = 1;
}

void TForm1::ButtonLDClick(const Control*) {
  uint8_t value = 0;
  const int rc = channel.RequestLoad(ParseNumber(EditSTLDadr.text), &value);
  char text[8];
  switch (rc) {
    case REQUEST_OK:
      std::snprintf(text, sizeof text, "0x%02x", value);
      EditSTLDdat.text = text;
      EditSTLDdat.colour = kGreen;
      break;
    case REQUEST_BUSY:
      EditSTLDdat.text = "bussy";
      EditSTLDdat.colour = kYellow;
      break;
    case REQUEST_NO_WORKER:
      EditSTLDdat.text = "ncon";
      EditSTLDdat.colour = kRed;
      break;
    default:
      // Any other return code leaves the field untouched and starts no flash.
      return;
  }
  stldFlashTicks = kFlashTicks;
}

void TForm1::ButtonSTClick(const Control*) {
  const int address = ParseNumber(EditSTLDadr.text);
  // Only the low byte is kept: a typed 0x1FF stores 0xFF.
  const auto value = static_cast<uint8_t>(ParseNumber(EditSTLDdat.text));
  EditSTLDdat.colour = channel.RequestStore(address, value) == REQUEST_OK ? kGreen : kRed;
  stldFlashTicks = kFlashTicks;
}

void TForm1::ButtonERClick(const Control*) {
  SyncHead();
  const int size = EepromServiceOf(shown_, channel.connected.load() != 0).eepromSize;
  const int from = ParseNumber(EditEEfrom.text);
  int length = ParseNumber(EditEEto.text) - from + 1;
  // Example: with size 1024, from 1000 and to 1100, the length of 101 is cut to 24. A start beyond
  // the end leaves a negative length, and the read is dropped below.
  if (from + length > size) length = size - from;
  // A zero length still asks for a file and posts the request.
  if (length < 0) return;
  FileDialogOptions o;
  o.initialDir = ExeDir();
  o.filter = kBinFilter;
  o.askOverwrite = true;
  const std::optional<std::string> chosen = ui_.SaveFileDialog(o);
  if (!chosen) return;
  channel.RequestEepromRead(from, length, WithExtension(*chosen, ".bin"));
  requestTick = tick;
}

void TForm1::ButtonEWClick(const Control*) {
  SyncHead();
  const int size = EepromServiceOf(shown_, channel.connected.load() != 0).eepromSize;
  const int from = ParseNumber(EditEEfrom.text);
  int length = ParseNumber(EditEEto.text) - from + 1;
  // Unlike the read, a write that starts at or beyond the EEPROM's end is refused outright.
  if (from >= size) return;
  if (from + length > size) length = size - from;
  // A range that ends before it starts writes nothing.
  if (length < 0) return;
  FileDialogOptions o;
  o.initialDir = ExeDir();
  o.filter = kBinFilter;
  o.mustExist = true;
  const std::optional<std::string> chosen = ui_.OpenFileDialog(o);
  if (!chosen) return;
  channel.RequestEepromWrite(from, length, WithExtension(*chosen, ".bin"));
  requestTick = tick;
}

void TForm1::ButtonSpecClick(const Control* sender) {
  if (sender != &ButtonSpecTunnel) return;
  SyncHead();
  int result = 0;
  // Sends 255 while connected via the tunnel and 0 otherwise, matching the "END TUNNEL" and
  // "TUNNEL" button texts.
  channel.RequestTest(shown_.closeSequence ? 255 : 0, &result);
}

}  // namespace sparvane

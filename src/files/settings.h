// The settings file of the window: one INI section, BOOTLOADER, in the config
// folder (ConfigDir()). Works on a plain record and a monitor list, so the
// window's toolkit stays out; the window copies the record to and from its
// controls. Called on the window's thread only.
#pragma once

#include <string>
#include <vector>

namespace sparvane {

// ConfigDir() + "/firmware".
std::string DefaultFirmwareRoot();

struct SettingsRecord {
  // The window's outer rectangle.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int comPort = 1;           // ComPort
  int autoMode = 0;          // Auto
  std::string firmwarePath;  // Dir
  int autoDisconnect = 0;    // AutoDisconnect
  int autoUpload = 0;        // AutoUpload
  int eeFromAdr = 0;         // EEfromAdr (the window reads EditEEfrom with ParseNumber)
  int eeToAdr = 0x3FFF;      // EEtoAdr (EditEEto likewise)
  // RecordsServer: the plant's PostgreSQL connection string for programming
  // records; empty = local records only. Read only: a person or the plant's
  // roll-out writes it, and saving keeps it as it stands in the file.
  std::string recordsServer;
  // FirmwareRoot: the folder (or mounted share) that automatic mode's firmware
  // directories lie in; read only like RecordsServer. Default DefaultFirmwareRoot().
  std::string firmwareRoot = DefaultFirmwareRoot();
};

// A whole monitor area as the platform reports it.
struct MonitorRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// "Sparvane_v2.2.ini" in normal mode, "Sparvane_v2.2_included.ini" otherwise.
std::string SettingsFileName(int runMode);
// ConfigDir() + "/" + SettingsFileName(runMode).
std::string SettingsPath(int runMode);

// Reads the settings file of `runMode`. On entry `s` holds the window's present
// rectangle, its width and height already those the window takes at start
// (the saved Height and Width are not read); a missing Left or Top keeps the
// present edge, every other missing or unreadable key takes its default
// (ComPort 1, Auto 0, Dir "", AutoDisconnect 0, AutoUpload 0, EEfromAdr 0,
// EEtoAdr 0x3FFF, RecordsServer "", FirmwareRoot DefaultFirmwareRoot()). The rectangle is then
// fitted onto the monitors. 0 file read, 1 no readable file (defaults).
int LoadSettings(SettingsRecord& s, const std::vector<MonitorRect>& monitors, int runMode);
// Writes Left, Top, Height, Width, ComPort, Auto, AutoDisconnect, AutoUpload,
// EEfromAdr, EEtoAdr, Dir into the file of `runMode` (creating the folder),
// keeping whatever else the file holds. The old file stays whole until the new
// one is complete. 0 or 1.
int SaveSettings(const SettingsRecord& s, int runMode);

// The same on a file named by its path.
int LoadSettingsFile(const std::string& path, SettingsRecord& s,
                     const std::vector<MonitorRect>& monitors);
int SaveSettingsFile(const std::string& path, const SettingsRecord& s);

// Moves the rectangle onto the monitor it sticks out of least (the first of
// equals), and cuts it to that monitor where it is still too large. A
// rectangle that lies whole on a monitor, or an empty monitor list, leaves it alone.
void FitToMonitor(int& left, int& top, int& right, int& bottom,
                  const std::vector<MonitorRect>& monitors);

// An EEPROM address as the window shows it: "0x%04x".
std::string EEAddressText(int address);

}  // namespace sparvane

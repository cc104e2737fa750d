/*
 * Loads and saves the window's settings in the BOOTLOADER section of an INI file, read whole into
 * IniText and written back through a ReplacementFile. Loading puts the saved Left and Top onto the
 * window's present size, fits that rectangle onto a monitor with Fit, and gives every missing key
 * its default. Saving parses the existing file first, so keys it does not set pass through.
 */
#include "files/settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/config_dir.h"
#include "base/replacement_file.h"
#include "files/ini_text.h"

namespace sparvane {

namespace {

constexpr char kSection[] = "BOOTLOADER";

// 64-bit edges, so that left + width and the shifts in Fit cannot overflow int.
struct Rect64 {
  int64_t left, top, right, bottom;
};

// Any monitor beats none, however far off a hand-edited position lies.
void Fit(Rect64& r, const std::vector<MonitorRect>& monitors) {
  // For each monitor, the distance the rectangle sticks out, summed over the four sides; the
  // strict < keeps the first of equal monitors.
  int64_t best = INT64_MAX;
  const MonitorRect* bestMonitor = nullptr;
  for (const MonitorRect& m : monitors) {
    const int64_t mr = int64_t(m.left) + m.width, mb = int64_t(m.top) + m.height;
    int64_t out = 0;
    if (r.left < m.left) out += m.left - r.left;
    if (r.right > mr) out += r.right - mr;
    if (r.top < m.top) out += m.top - r.top;
    if (r.bottom > mb) out += r.bottom - mb;
    if (out < best) {
      best = out;
      bestMonitor = &m;
    }
  }
  // 0 means the rectangle already lies whole on that monitor; a null bestMonitor means the list
  // was empty.
  if (best == 0 || !bestMonitor) return;
  const MonitorRect& m = *bestMonitor;
  const int64_t mr = int64_t(m.left) + m.width, mb = int64_t(m.top) + m.height;
  // Overhang on the right or bottom is shifted away first, then the left and top fix wins, and the
  // last clamp cuts what is still too large; on a monitor 0..1920, -100..2100 becomes -280..1920,
  // then 0..2200, then 0..1920.
  if (r.right > mr) {
    r.left -= r.right - mr;
    r.right = mr;
  }
  if (r.bottom > mb) {
    r.top -= r.bottom - mb;
    r.bottom = mb;
  }
  if (r.left < m.left) {
    r.right += m.left - r.left;
    r.left = m.left;
  }
  if (r.top < m.top) {
    r.bottom += m.top - r.top;
    r.top = m.top;
  }
  if (r.right > mr) r.right = mr;
  if (r.bottom > mb) r.bottom = mb;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fallback is written first, so an absent key leaves value at the fallback.
void ReadInt(const IniText& ini, const char* key, int& value, int fallback) {
  value = fallback;
  if (auto text = ini.Get(kSection, key)) ParseIniInt(*text, value);
}

}  // namespace

std::string DefaultFirmwareRoot() {
  return ConfigDir() + "/firmware";
}

std::string SettingsFileName(int runMode) {
  return std::string("Sparvane") + "_v" + "2.2" + (runMode ? "_included.ini" : ".ini");
}

std::string SettingsPath(int runMode) {
  return ConfigDir() + "/" + SettingsFileName(runMode);
}

void FitToMonitor(int& left, int& top, int& right, int& bottom,
                  const std::vector<MonitorRect>& monitors) {
  Rect64 r{left, top, right, bottom};
  Fit(r, monitors);
  left = int(r.left);
  top = int(r.top);
  right = int(r.right);
  bottom = int(r.bottom);
}

int LoadSettingsFile(const std::string& path, SettingsRecord& s,
                     const std::vector<MonitorRect>& monitors) {
  IniText ini;
  const std::optional<std::string> text = ReadWholeFile(path);
  if (text) ini.Parse(*text);
  // The present edges are their own fallbacks; Width and Height are not read, so the window's
  // start size goes into the fit.
  ReadInt(ini, "Left", s.left, s.left);
  ReadInt(ini, "Top", s.top, s.top);
  Rect64 r{s.left, s.top, int64_t(s.left) + s.width, int64_t(s.top) + s.height};
  Fit(r, monitors);
  s.left = int(r.left);
  s.top = int(r.top);
  s.width = int(r.right - r.left);
  s.height = int(r.bottom - r.top);
  ReadInt(ini, "ComPort", s.comPort, 1);
  ReadInt(ini, "Auto", s.autoMode, 0);
  s.firmwarePath = ini.Get(kSection, "Dir").value_or("");
  ReadInt(ini, "AutoDisconnect", s.autoDisconnect, 0);
  ReadInt(ini, "AutoUpload", s.autoUpload, 0);
  ReadInt(ini, "EEfromAdr", s.eeFromAdr, 0);
  ReadInt(ini, "EEtoAdr", s.eeToAdr, 0x3FFF);
  s.recordsServer = ini.Get(kSection, "RecordsServer").value_or("");
  s.firmwareRoot = ini.Get(kSection, "FirmwareRoot").value_or("");
  if (s.firmwareRoot.empty()) s.firmwareRoot = DefaultFirmwareRoot();
  // 1 only when the file could not be opened; the record is filled with defaults either way.
  return text ? 0 : 1;
}

int SaveSettingsFile(const std::string& path, const SettingsRecord& s) {
  IniText ini;
  // A missing file parses as empty text; RecordsServer and FirmwareRoot are never set here, so
  // they stay only as the parsed file holds them.
  ini.Parse(ReadWholeFile(path).value_or(""));
  const std::pair<const char*, int> numbers[] = {
      {"Left", s.left},
      {"Top", s.top},
      {"Height", s.height},
      {"Width", s.width},
      {"ComPort", s.comPort},
      {"Auto", s.autoMode},
      {"AutoDisconnect", s.autoDisconnect},
      {"AutoUpload", s.autoUpload},
      {"EEfromAdr", s.eeFromAdr},
      {"EEtoAdr", s.eeToAdr},
  };
  for (const auto& [key, value] : numbers) ini.Set(kSection, key, std::to_string(value));
  ini.Set(kSection, "Dir", s.firmwarePath);

  ReplacementFile out(path);
  const std::string text = ini.Text();
  // A failed write returns before Commit, so nothing is committed.
  if (out.Write(text.data(), text.size()) != 0) return 1;
  return out.Commit() == 0 ? 0 : 1;
}

int LoadSettings(SettingsRecord& s, const std::vector<MonitorRect>& monitors, int runMode) {
  return LoadSettingsFile(SettingsPath(runMode), s, monitors);
}

int SaveSettings(const SettingsRecord& s, int runMode) {
  EnsureConfigDir();
  return SaveSettingsFile(SettingsPath(runMode), s);
}

std::string EEAddressText(int address) {
  char text[16];
  // With the unsigned cast, -1 prints as 0xffffffff, which still fits the 16 bytes.
  std::snprintf(text, sizeof text, "0x%04x", unsigned(address));
  return text;
}

}  // namespace sparvane

// The texts of the information display: what the hardware and firmware fields
// show for a device head, and the status line after a head read. No toolkit:
// the window copies these onto its controls, sparvane-cli prints them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/device_head.h"

namespace sparvane {

// Captions of the two groups and of their fields.
inline constexpr const char* kCaptionHardwareGroup = "Hardware informations";
inline constexpr const char* kCaptionFirmwareGroup = "Firmware informations";
inline constexpr const char* kCaptionProcessor = "Processor type:";
inline constexpr const char* kCaptionCustomer = "Customer version:";
inline constexpr const char* kCaptionHwKey = "HW Key:";
inline constexpr const char* kCaptionBlLength = "Bootloader length:";
inline constexpr const char* kCaptionBlVersion = "Bootloader version:";
inline constexpr const char* kCaptionFirmwareInfo = "Firmware info";
inline constexpr const char* kCaptionBoot = "Booting flag:";
inline constexpr const char* kCaptionSerial = "Serial number:";
inline constexpr const char* kCaptionLastProg = "Time of last prog.:";
inline constexpr const char* kCaptionVerHex = "Time/Ver of HEX:";
inline constexpr const char* kCaptionNote = "Note:";

struct HeadTexts {
  // Hardware group: all empty while the hardware table is not valid.
  std::string processor;     // EditProcessor
  std::string customer;      // EditCustomer
  std::string hwKey;         // EditHWKey
  std::string blLength;      // EditBLlen
  std::string blVersion;     // EditBLver
  bool viaTunnel = false;    // EditBLlen green: the link runs through a tunnel
  bool highSpeed = false;    // EditBLver sky blue: the command set has the high-speed bit
  std::string tunnelButton;  // ButtonSpecTunnel caption; empty = hidden

  // Firmware group. The five fields are filled only when `firmwareShown`; the
  // window keeps its last texts while they are hidden.
  std::string verdict;  // LabelSetInfo
  bool firmwareShown = false;
  std::string boot;      // EditBoot
  std::string serial;    // EditSN
  std::string lastProg;  // EditLastProg
  std::string verHex;    // EditVerHex
  std::string note;      // the device's note as EditNote loads it
};

HeadTexts MakeHeadTexts(const DeviceHead& head);

// The eight bits, most significant first, as "1101_0011  " (two trailing blanks).
std::string FormatBits(uint8_t byte);

// "BASIC", "ADVANCED", ... or "unknown"; the tunnel level is named only off Atmel.
std::string CommandSetName(int commandSetLevel, int family);

// The note bytes as text: 0x00 and 0xFF are left out, and one "~" stands for
// each run of them that a kept byte follows.
std::string NoteText(const std::array<uint8_t, kNoteSize>& note);

// The status messages after a successful head read, in the order the window
// shows them; each replaces the one before, so the window ends with the last.
enum class StatusTone { kPlain, kGood, kWarning, kError };  // button face, green, yellow, red
struct StatusLine {
  std::string text;
  StatusTone tone = StatusTone::kPlain;
};
// runMode: 0 normal, 1 special updater, 2 fuse tester.
std::vector<StatusLine> ConnectedStatus(const DeviceHead& head, int runMode);

}  // namespace sparvane

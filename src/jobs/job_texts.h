// The jobs' texts for people: the status of a running step, the message of a
// failed job and the details and warnings beside it. Each is written here once;
// the front ends decide on FailureKind and the step names, not on these.
// Spelled as the operators have always seen them, typos included.
#pragma once

namespace sparvane::text {

// ---- Status of the running step (statusText).
inline constexpr const char* kReadHead = "Read Head";
inline constexpr const char* kLoadHex = "Load HEX";
inline constexpr const char* kLockSign = "Lock sign of BOOT";
inline constexpr const char* kUploading = "Uploading firmware";
inline constexpr const char* kVerifying = "Veryfying firmware";
inline constexpr const char* kLockProcessor = "LOCK processor";
inline constexpr const char* kFinishBoot = "Finish BOOT";
inline constexpr const char* kDownloading = "Downloading data";
inline constexpr const char* kStoreHex = "Store HEX";
inline constexpr const char* kStoreBin = "Store BIN";
// printf formats with the first and last address of the block.
inline constexpr const char* kUploadingEeprom = "Uploading EE <0x%04x-0x%04x>";
inline constexpr const char* kDownloadingEeprom = "Downloading EE <0x%04x-0x%04x>";

// ---- Messages of a failed job (errorText).
inline constexpr const char* kReadHeadFailed = "Read Head - comunication failed...";
inline constexpr const char* kBootloaderFailed = "BOOTLOADER verify FAIL";
inline constexpr const char* kHexLoadingFailed = "HEX lodaing - failed...";
inline constexpr const char* kBootLockFailed = "Boot Lock - comunication failed, UNFINISHED...";
inline constexpr const char* kUploadingFailed = "Uploading - comunication failed, UNFINISHED...";
inline constexpr const char* kVerifyingFailed = "Verifying - comunication failed, UNFINISHED...";
inline constexpr const char* kVerifyMismatch =
    "Verifying - doesn't match (repeatly), UNFINISHED...";
inline constexpr const char* kLockingFusesFailed =
    "Locking fuses - comunication failed, UNFINISHED...";
inline constexpr const char* kFinishFailed = "Finish - comunication failed, PROPABLY UNFINISHED...";
inline constexpr const char* kDownloadingFailed = "Downloading - comunication failed...";
inline constexpr const char* kStoringHexFailed = "Storing HEX file - storing failed...";
inline constexpr const char* kDownloadingEepromFailed = "Downloading EE - comunication failed...";
inline constexpr const char* kStoringBinFailed = "Storing BIN file - storing failed...";
inline constexpr const char* kLoadingBinFailed = "Loading BIN file - failed...";
inline constexpr const char* kUploadingEepromFailed = "Uploading EE - comunication failed...";

// ---- Details of a failed file step (resultDetail).
inline constexpr const char* kCantOpenFile = "can't open file";
inline constexpr const char* kCantReadFile = "can't read file";
inline constexpr const char* kCantWriteFile = "can't write file";

// ---- Warnings (resultWarning).
// The upload made a new serial number (printf format with its text): a power
// loss while the last pages were written can erase the old one with the info
// block, and the operator must know that the unit's number changed.
inline constexpr const char* kNewSerialWarning =
    "The unit had no valid serial number (lost, or never set): a new one was made, %s";

}  // namespace sparvane::text

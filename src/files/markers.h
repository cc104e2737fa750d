// The station's marker files, read at start: the service level and the switch
// that skips verification. They live in $SPARVANE_MARKER_DIR, else /etc/sparvane.
#pragma once

#include <string>

namespace sparvane {

std::string MarkerDir();

// The service level from "test_pelmir.txt": a line "DIAG_SWITCH" gives 250
// unless a level is set; a line with "PC" and a number gives that number when
// it lies in 1..249, else 251; later lines win. 0 without the file. Goes into
// every new serial number the upload writes and unlocks the service functions.
int ReadTestLevel();

// True when "Test_Pelmir_zir.txt" is there: uploads then skip verification.
bool NoVerifyMarkerPresent();

}  // namespace sparvane

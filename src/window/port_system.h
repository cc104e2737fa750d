// Where the window's COM numbers come from and how it opens one: the port
// registry and the channel's own OpenPort in the program, a simulated unit in
// tests. Window thread.
#pragma once

#include <optional>
#include <vector>

#include "channel/bla_chan.h"

namespace sparvane {

class PortSystem {
 public:
  virtual ~PortSystem() = default;
  // The numbers of the COM ports the system lists now; nothing when it cannot
  // be asked.
  virtual std::optional<std::vector<int>> ListPorts() = 0;
  // Opens COM<number> on the channel: 0, or 1 with the channel's errorText.
  virtual int Open(CBLAchan& channel, int number, int baud) = 0;
};

// The system's serial devices through the port registry (ports.ini).
class RegistryPortSystem : public PortSystem {
 public:
  std::optional<std::vector<int>> ListPorts() override;
  int Open(CBLAchan& channel, int number, int baud) override;
};

}  // namespace sparvane

/*
 * Builds the port list from a registry scan, keeping only present entries, and opens a port by
 * passing its number and baud to the channel's OpenPort.
 */
#include "window/port_system.h"

#include "channel/port_registry.h"

namespace sparvane {

std::optional<std::vector<int>> RegistryPortSystem::ListPorts() {
  std::vector<int> numbers;
  for (const PortEntry& e : PortRegistry().Scan()) {
    if (e.present) numbers.push_back(e.number);
  }
  return numbers;
}

int RegistryPortSystem::Open(CBLAchan& channel, int number, int baud) {
  return channel.OpenPort(number, baud);
}

}  // namespace sparvane

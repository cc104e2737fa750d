// Loads and stores a 1 MiB image as Intel HEX and S-records and sets the times
// beside srec_cat doing the same conversions on the same files.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "files/hex_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Best of a few runs, in ms.
template <class F>
double Best(int runs, F f) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!f()) return -1;
    best = std::min(best, Ms(t0, Clock::now()));
  }
  return best;
}

bool Sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main() {
  using sparvane::THexFile;
  char tmpl[] = "/tmp/bench-hex-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const uint32_t size = 0x100000;

  THexFile img(size);
  std::mt19937 g(1);
  for (auto& b : img.data) b = static_cast<uint8_t>(g());
  const std::string hex = dir + "/image.hex";
  const std::string srec = dir + "/image.s37";
  const std::string out = dir + "/out.hex";
  const std::string bin = dir + "/out.bin";
  if (img.StoreHex(hex) != 0) return 1;
  if (!Sh("srec_cat '" + hex + "' -intel -o '" + srec +
          "' -motorola -address-length=4 -execution-start-address=0")) {
    std::fprintf(stderr, "srec_cat is needed (package srecord)\n");
    return 1;
  }
  const std::string text = ReadAll(hex);

  THexFile back(size);
  const double loadHex = Best(5, [&] { return back.LoadHex(hex) == 0; });
  const double loadText = Best(5, [&] { return back.LoadHexText(text) == 0; });
  const double loadSrec = Best(5, [&] { return back.LoadHex(srec) == 0; });
  const double store = Best(5, [&] { return img.StoreHex(out) == 0; });
  const double peerRead =
      Best(3, [&] { return Sh("srec_cat '" + hex + "' -intel -o '" + bin + "' -binary"); });
  const double peerSrec =
      Best(3, [&] { return Sh("srec_cat '" + srec + "' -motorola -o '" + bin + "' -binary"); });
  const double peerWrite =
      Best(3, [&] { return Sh("srec_cat '" + bin + "' -binary -o '" + out + "' -intel -obs=16"); });

  std::printf("1 MiB image, %zu bytes of Intel HEX (best of runs)\n", text.size());
  std::printf("  LoadHex  Intel HEX file   %8.2f ms   srec_cat to binary %8.2f ms   ratio %.1f\n",
              loadHex, peerRead, peerRead / loadHex);
  std::printf("  LoadHex  S-record file    %8.2f ms   srec_cat to binary %8.2f ms   ratio %.1f\n",
              loadSrec, peerSrec, peerSrec / loadSrec);
  std::printf("  LoadHexText from memory   %8.2f ms\n", loadText);
  std::printf("  StoreHex                  %8.2f ms   srec_cat from binary %6.2f ms   ratio %.1f\n",
              store, peerWrite, peerWrite / store);
  Sh("rm -rf '" + dir + "'");
  return 0;
}

// Arbitrary text as a simulator network file: the loader must refuse or accept
// it with a message, and an accepted network must build a module.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/sim_module.h"
#include "sim/sim_network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  SimNetwork network;
  std::string error;
  if (!SimParseNetwork(text, "fuzz.json", network, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  CSimModule module(std::move(network), 1);
  return 0;
}

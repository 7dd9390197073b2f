/*
 * Reads a file from the test networks directory into one string.
 */
#include "tests/sim/sim_test_host.h"
#include "tests/fixtures/test_paths.h"

#include <fstream>
#include <sstream>

std::string SimReadNetwork(const std::string& name)
{
  std::ifstream in(std::string(TestNetworksDir()) + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

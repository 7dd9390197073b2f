#include "tests/sim/sim_test_host.h"

#include <fstream>
#include <sstream>

std::string SimReadNetwork(const std::string& name)
{
  std::ifstream in(std::string(KT_TEST_NETWORKS_DIR) + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/*
 * Returns `name` unchanged unless it is a bare name that does not exist and the shipped networks
 * directory holds a file of that name.
 */
#include "sim/sim_files.h"

#include <sys/stat.h>

std::string SimFindNetworkFile(const std::string& name)
{
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) == 0 || name.find('/') != std::string::npos) return name;
#ifdef KT_SIM_NETWORKS_DIR
  const std::string shipped = std::string(KT_SIM_NETWORKS_DIR) + "/" + name;
  if (::stat(shipped.c_str(), &st) == 0) return shipped;
#endif
  return name;
}

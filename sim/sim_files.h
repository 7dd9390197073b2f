// Finding a network file by name.
#pragma once

#include <string>

// `name` itself when it exists or names a path; otherwise the example network
// of that name shipped in tests/networks, when there is one.
std::string SimFindNetworkFile(const std::string& name);

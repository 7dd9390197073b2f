// The key a run is stored under: a random (version 4) UUID made at the box when the run
// begins, so that what the run raises (alerts) can name it before it is written.
#pragma once

#include <string>

// Lower-case, 36 characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"). Throws std::runtime_error
// when the system has no random numbers to give.
std::string RunKey_New();
// Exactly the form RunKey_New makes (any version digit): 8-4-4-4-12 lower-case hex digits.
bool RunKey_Valid(const std::string& key);
// The path of the run's page on the dashboard ("/runs/<key>").
std::string RunKey_PagePath(const std::string& key);
// `base` (the dashboard's address) with the run's page path; base alone when the key is empty,
// empty when base is.
std::string RunKey_PageLink(const std::string& base, const std::string& key);

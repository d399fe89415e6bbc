#pragma once
// Where the production's files are not on this machine (a web page's server), this brings one to its
// host path before the host-path rules look for it.
#include <string>

// Fetches the file at a host path relative to the production; true when it is now there. On the desktop
// the files are all local already and nothing is fetched.
bool fetchfile(const std::string& path);
// Starts bringing such a file that a fetchfile will ask for soon, without waiting for it: a hint, so
// that files named together come together. Nothing on the desktop.
void prefetchfile(const std::string& path);

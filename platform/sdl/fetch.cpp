/*
 * Both do nothing; hostpath ignores the false and checks the disk itself.
 */
#include "platform/fetch.h"

bool fetchfile(const std::string&) { return false; }
void prefetchfile(const std::string&) {}

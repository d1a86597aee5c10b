#pragma once

#include <sys/stat.h>

namespace kartoteka::posix {

// Gives the new file `to` the old file's owner, group, ACL (the
// system.posix_acl_access attribute) and every other extended attribute
// this user can see on `from`, and takes away what the new file got that the
// old one did not have (a folder's default ACL, for one). False when the new
// file cannot carry them all: then only rewriting the old file keeps who may
// use it. The mode is left to the caller, to be set after the last write.
[[nodiscard]] bool carryAccess(int from, const struct stat &old, int to);

} // namespace kartoteka::posix

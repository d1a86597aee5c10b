#include "FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

constexpr const char *kCapability = "security.capability";

// Names of a file's extended attributes; false when they cannot be read. A
// file system without extended attributes has none.
bool attributeNames(int fd, std::vector<std::string> &names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP;
        }
        list.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t n = ::flistxattr(fd, list.data(), list.size());
        if (n >= 0) {
            list.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    for (std::size_t i = 0; i < list.size();) {
        const std::string name(list.data() + i);
        if (!name.empty()) {
            names.push_back(name);
        }
        i += name.size() + 1;
    }
    return true;
}

// What ntfs-3g keeps of a file beside its listed attributes: the Windows
// security descriptor, the attribute bits and the creation time, each read
// and written whole under these names (the big-endian forms, which do not
// depend on this machine's byte order).
constexpr const char *kUnlisted[] = {"system.ntfs_acl", "system.ntfs_attrib_be",
                                     "system.ntfs_crtime_be"};

bool attributeValue(int fd, const std::string &name, std::vector<char> &value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

} // namespace

bool carryAccess(int from, const struct stat &old, int to) {
    struct stat now {};
    if (::fstat(to, &now) != 0) {
        return false;
    }
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        const uid_t uid = now.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
        const gid_t gid = now.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
        if (::fchown(to, uid, gid) != 0) {
            return false;
        }
    }
    std::vector<std::string> oldNames;
    std::vector<std::string> newNames;
    if (!attributeNames(from, oldNames) || !attributeNames(to, newNames)) {
        return false;
    }
    for (const std::string &name : newNames) {
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return false;
        }
    }
    std::vector<char> value;
    for (const std::string &name : oldNames) {
        if (name == kCapability) {
            continue; // the write would take it away: set after it
        }
        if (!attributeValue(from, name, value) ||
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

bool readCapability(int fd, FileCapability &out) {
    out = {};
    if (attributeValue(fd, kCapability, out.value)) {
        out.present = true;
        return true;
    }
    out.value.clear();
    return errno == ENODATA || errno == ENOTSUP;
}

bool setCapability(int fd, const FileCapability &capability) {
    return !capability.present ||
           ::fsetxattr(fd, kCapability, capability.value.data(), capability.value.size(), 0) == 0;
}

bool carryUnlistedAttributes(int from, int to) {
    std::vector<char> value;
    std::vector<char> now;
    for (const char *name : kUnlisted) {
        if (!attributeValue(from, name, value)) {
            // Not on this file system (ENOTSUP, or ENODATA where a FUSE
            // driver answers for every name).
            if (errno == ENOTSUP || errno == ENODATA) {
                continue;
            }
            return false;
        }
        if (attributeValue(to, name, now) && now == value) {
            continue;
        }
        if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

bool setModeWhereKept(int fd, mode_t mode, bool *kept) {
    if (kept != nullptr) {
        *kept = true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    if ((st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0) {
        return true;
    }
    if (errno == ENOSYS || errno == ENOTSUP) {
        if (kept != nullptr) {
            *kept = false;
        }
        return true;
    }
    return false;
}

} // namespace kartoteka::posix

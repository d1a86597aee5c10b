#include "MemoryRoom.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace kartoteka::posix {
namespace {

constexpr std::uint64_t kNoBound = UINT64_MAX;

// The number a cgroup file holds; nothing where it cannot be read or says
// "max" (no limit).
std::optional<std::uint64_t> numberIn(const std::string &path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || std::isdigit(static_cast<unsigned char>(word[0])) == 0) {
        return std::nullopt;
    }
    return std::strtoull(word.c_str(), nullptr, 10);
}

// The sum of the values of `keys` in a file of "key value ..." lines
// (memory.stat, /proc/meminfo, /proc/self/status); nothing when none is there.
std::optional<std::uint64_t> fieldsIn(const std::string &path,
                                      std::initializer_list<const char *> keys) {
    std::ifstream in(path);
    std::optional<std::uint64_t> sum;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t value = 0;
        if (fields >> key >> value &&
            std::any_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; })) {
            sum = sum.value_or(0) + value;
        }
    }
    return sum;
}

// /proc/self/mountinfo writes a space, tab, newline or backslash in a path as
// an octal escape.
std::string unescaped(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A mounted cgroup hierarchy that may hold the memory controller: where it
// is mounted and which of its cgroups the mount shows as its root.
struct Hierarchy {
    bool v2;
    std::string mountPoint;
    std::string root;
};

std::vector<Hierarchy> memoryHierarchies() {
    std::vector<Hierarchy> found;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) {
            f.push_back(field);
        }
        // ID, parent, device, root, mount point, options, optional fields,
        // "-", type, source, the file system's options.
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) {
            continue;
        }
        const std::string &type = dash[1];
        const std::string options = "," + dash[3] + ",";
        if (type == "cgroup2" ||
            (type == "cgroup" && options.find(",memory,") != std::string::npos)) {
            found.push_back(Hierarchy{type == "cgroup2", unescaped(f[4]), unescaped(f[3])});
        }
    }
    return found;
}

// This process's cgroup in the v2 hierarchy or in the v1 one of the memory
// controller, from "ID:controllers:path" lines; nothing when it has none.
std::optional<std::string> ownCgroup(bool v2) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (v2 ? line.compare(0, second + 1, "0::") == 0
               : controllers.find(",memory,") != std::string::npos) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// What the cgroups of one hierarchy leave: a limit anywhere above the
// process's own cgroup binds it too, so every level up to the mount's root
// is asked.
std::uint64_t cgroupRoom(const Hierarchy &h) {
    const std::optional<std::string> cgroup = ownCgroup(h.v2);
    if (!cgroup || cgroup->compare(0, h.root.size(), h.root) != 0) {
        return kNoBound; // not in this hierarchy, or outside what the mount shows
    }
    std::string folder = h.mountPoint + (h.root == "/" ? *cgroup : cgroup->substr(h.root.size()));
    while (folder.size() > h.mountPoint.size() && folder.back() == '/') {
        folder.pop_back();
    }
    std::uint64_t room = kNoBound;
    for (;;) {
        const std::optional<std::uint64_t> limit =
            numberIn(folder + (h.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (limit) {
            const std::uint64_t usage =
                numberIn(folder + (h.v2 ? "/memory.current" : "/memory.usage_in_bytes"))
                    .value_or(0);
            // The page cache of files the cgroup has read or written is
            // charged to it, and given back when it needs the room; the
            // shared memory and tmpfs files it holds are not on these lists.
            const std::uint64_t cache =
                fieldsIn(folder + "/memory.stat",
                         h.v2 ? std::initializer_list<const char *>{"active_file", "inactive_file"}
                              : std::initializer_list<const char *>{"total_active_file",
                                                                    "total_inactive_file"})
                    .value_or(0);
            const std::uint64_t used = usage > cache ? usage - cache : 0;
            room = std::min(room, *limit > used ? *limit - used : 0);
        }
        const std::size_t slash = folder.find_last_of('/');
        if (folder.size() <= h.mountPoint.size() || slash == std::string::npos ||
            slash < h.mountPoint.size()) {
            return room;
        }
        folder.erase(slash);
    }
}

// What a resource limit leaves above what the process has of it (its
// /proc/self/status line, in kB).
std::uint64_t limitRoom(int resource, const char *statusKey) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kNoBound;
    }
    const std::uint64_t used = fieldsIn("/proc/self/status", {statusKey}).value_or(0) * 1024;
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

} // namespace

std::uint64_t memoryRoom() {
    std::uint64_t room = kNoBound;
    for (const Hierarchy &h : memoryHierarchies()) {
        room = std::min(room, cgroupRoom(h));
    }
    if (const auto available = fieldsIn("/proc/meminfo", {"MemAvailable:"})) {
        room = std::min(room, *available * 1024);
    }
    room = std::min(room, limitRoom(RLIMIT_AS, "VmSize:"));
    // The kernel counts private writable mappings against RLIMIT_DATA, as
    // VmData shows them.
    room = std::min(room, limitRoom(RLIMIT_DATA, "VmData:"));
    return room;
}

bool memoryFits(std::uint64_t bytes) {
    return bytes <= memoryRoom();
}

} // namespace kartoteka::posix

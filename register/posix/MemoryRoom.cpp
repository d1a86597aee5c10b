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

std::vector<Hierarchy> memoryHierarchies(const std::string &root) {
    std::vector<Hierarchy> found;
    std::ifstream in(root + "/proc/self/mountinfo");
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
            found.push_back(Hierarchy{type == "cgroup2", root + unescaped(f[4]), unescaped(f[3])});
        }
    }
    return found;
}

// This process's cgroup in the v2 hierarchy or in the v1 one of the memory
// controller, from "ID:controllers:path" lines; nothing when it has none.
std::optional<std::string> ownCgroup(const std::string &root, bool v2) {
    std::ifstream in(root + "/proc/self/cgroup");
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

// What a counter leaves below its limit, the page cache of files the cgroup
// holds counted as free; nothing where the limit cannot be read or is "max".
std::optional<std::uint64_t> leftBelow(const std::string &limitFile, const std::string &usageFile,
                                       std::uint64_t cache) {
    const std::optional<std::uint64_t> limit = numberIn(limitFile);
    if (!limit) {
        return std::nullopt;
    }
    const std::uint64_t usage = numberIn(usageFile).value_or(0);
    const std::uint64_t used = usage > cache ? usage - cache : 0;
    return *limit > used ? *limit - used : 0;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > kNoBound - b ? kNoBound : a + b;
}

// What the cgroups of one hierarchy leave: a limit anywhere above the
// process's own cgroup binds it too, so every level up to the mount's root
// is asked. Swap is room as well: at a cgroup's memory limit the kernel
// swaps the cgroup's pages out before it kills, as long as the system has
// free swap (`swapFree`) and the cgroups allow it; only where neither memory
// nor swap is left does it kill (mm/vmscan.c, can_reclaim_anon_pages). The
// cgroups allow it by cgroup v2's memory.swap.max (swap alone, beside
// memory.max), or v1's memory.memsw.limit_in_bytes (memory and swap
// together); either is missing where the kernel does not account swap.
std::uint64_t cgroupRoom(const std::string &root, const Hierarchy &h, std::uint64_t swapFree) {
    const std::optional<std::string> cgroup = ownCgroup(root, h.v2);
    if (!cgroup || cgroup->compare(0, h.root.size(), h.root) != 0) {
        return kNoBound; // not in this hierarchy, or outside what the mount shows
    }
    std::string folder = h.mountPoint + (h.root == "/" ? *cgroup : cgroup->substr(h.root.size()));
    while (folder.size() > h.mountPoint.size() && folder.back() == '/') {
        folder.pop_back();
    }
    std::uint64_t memory = kNoBound;
    std::uint64_t swap = swapFree;
    std::uint64_t memoryAndSwap = kNoBound; // v1 only
    for (;;) {
        // The page cache of files the cgroup has read or written is charged
        // to it, and given back when it needs the room; the shared memory
        // and tmpfs files it holds are not on these lists.
        const std::uint64_t cache =
            fieldsIn(folder + "/memory.stat",
                     h.v2 ? std::initializer_list<const char *>{"active_file", "inactive_file"}
                          : std::initializer_list<const char *>{"total_active_file",
                                                                "total_inactive_file"})
                .value_or(0);
        const std::string at = folder + "/memory.";
        if (h.v2) {
            memory =
                std::min(memory, leftBelow(at + "max", at + "current", cache).value_or(kNoBound));
            swap = std::min(swap,
                            leftBelow(at + "swap.max", at + "swap.current", 0).value_or(kNoBound));
        } else {
            memory = std::min(
                memory,
                leftBelow(at + "limit_in_bytes", at + "usage_in_bytes", cache).value_or(kNoBound));
            memoryAndSwap = std::min(memoryAndSwap, leftBelow(at + "memsw.limit_in_bytes",
                                                              at + "memsw.usage_in_bytes", cache)
                                                        .value_or(kNoBound));
        }
        const std::size_t slash = folder.find_last_of('/');
        if (folder.size() <= h.mountPoint.size() || slash == std::string::npos ||
            slash < h.mountPoint.size()) {
            break;
        }
        folder.erase(slash);
    }
    if (memory == kNoBound) {
        return kNoBound; // no memory limit: the system's room decides
    }
    return std::min(plus(memory, swap), memoryAndSwap);
}

// What a resource limit leaves above what the process has of it (its
// /proc/self/status line, in kB).
std::uint64_t limitRoom(const std::string &root, int resource, const char *statusKey) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kNoBound;
    }
    const std::uint64_t used = fieldsIn(root + "/proc/self/status", {statusKey}).value_or(0) * 1024;
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// The room, with the free swap counted or not.
std::uint64_t roomUnder(const std::string &root, bool countSwap) {
    // Free swap is room as much as available memory is: the kernel ends a
    // process for memory only once both are gone.
    const std::string meminfo = root + "/proc/meminfo";
    const std::uint64_t swapFree =
        countSwap ? fieldsIn(meminfo, {"SwapFree:"}).value_or(0) * 1024 : 0;
    std::uint64_t room = kNoBound;
    for (const Hierarchy &h : memoryHierarchies(root)) {
        room = std::min(room, cgroupRoom(root, h, swapFree));
    }
    if (const auto available = fieldsIn(meminfo, {"MemAvailable:"})) {
        room = std::min(room, plus(*available * 1024, swapFree));
    }
    room = std::min(room, limitRoom(root, RLIMIT_AS, "VmSize:"));
    // The kernel counts private writable mappings against RLIMIT_DATA, as
    // VmData shows them.
    room = std::min(room, limitRoom(root, RLIMIT_DATA, "VmData:"));
    return room;
}

} // namespace

std::uint64_t memoryRoomUnder(const std::string &root) {
    return roomUnder(root, true);
}

std::uint64_t memoryRoom() {
    return roomUnder("", true);
}

std::uint64_t memoryRoomWithoutSwap() {
    return roomUnder("", false);
}

bool memoryFits(std::uint64_t bytes) {
    return bytes <= memoryRoom();
}

} // namespace kartoteka::posix

// How much memory the process may still take, read from a tree made for each
// case in the shape the kernel gives it (/proc/self/mountinfo, the cgroup
// files it names, /proc/meminfo): memory below the cgroups' limits, the
// page cache they hold counted free, and the swap the system has and the
// cgroups allow, as the kernel swaps out before it kills.
#include "posix/MemoryRoom.h"
#include "RegisterFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// "N M" as the files hold it: N MiB in bytes, or in kB for /proc/meminfo.
std::string bytes(std::uint64_t mib) {
    return std::to_string(mib * kMiB);
}
std::string kilobytes(std::uint64_t mib) {
    return std::to_string(mib * 1024);
}

// A v2 cgroup's files: memory.max, memory.current, the page cache in
// memory.stat, memory.swap.max and memory.swap.current; "" leaves one out.
std::map<std::string, std::string> v2(const std::string &max, const std::string &current,
                                      std::uint64_t cacheMiB, const std::string &swapMax,
                                      const std::string &swapCurrent) {
    std::map<std::string, std::string> files{
        {"memory.max", max},
        {"memory.current", current},
        {"memory.stat", "anon 1\nactive_file " + bytes(cacheMiB / 2) + "\ninactive_file " +
                            bytes(cacheMiB - cacheMiB / 2) + "\n"},
        {"memory.swap.max", swapMax},
        {"memory.swap.current", swapCurrent}};
    return files;
}

// A v1 cgroup's files: memory.limit_in_bytes, memory.usage_in_bytes, the page
// cache in memory.stat, memory.memsw.limit_in_bytes and
// memory.memsw.usage_in_bytes; "" leaves one out (no swap accounting).
std::map<std::string, std::string> v1(const std::string &limit, const std::string &usage,
                                      std::uint64_t cacheMiB, const std::string &memswLimit,
                                      const std::string &memswUsage) {
    return {{"memory.limit_in_bytes", limit},
            {"memory.usage_in_bytes", usage},
            {"memory.stat", "cache 1\ntotal_active_file " + bytes(cacheMiB / 2) +
                                "\ntotal_inactive_file " + bytes(cacheMiB - cacheMiB / 2) + "\n"},
            {"memory.memsw.limit_in_bytes", memswLimit},
            {"memory.memsw.usage_in_bytes", memswUsage}};
}

const std::string kMax = "max";
// What a v1 cgroup without a limit says.
const std::string kUnlimited = "9223372036854771712";

struct RoomCase {
    const char *what;
    bool v2;
    // The files of the process's own cgroup ("parent/own") and its parent's.
    std::map<std::string, std::string> own;
    std::map<std::string, std::string> parent;
    std::uint64_t memAvailableMiB;
    std::uint64_t swapFreeMiB;
    std::uint64_t roomMiB;
};

using MemoryRoomTest = RegisterFileCaseTest<RoomCase>;

TEST_P(MemoryRoomTest, CountsMemoryAndTheSwapTheCgroupsAllow) {
    const RoomCase &c = GetParam();
    fs::create_directories(path("proc/self"));
    fs::create_directories(path("cg/parent/own"));
    std::ofstream(path("proc/self/mountinfo"))
        << "25 1 254:0 / / rw - ext4 /dev/vda rw\n"
        << (c.v2 ? "30 25 0:26 / /cg rw,nosuid - cgroup2 cgroup2 rw\n"
                 : "31 25 0:27 / /cg rw,nosuid - cgroup cgroup rw,memory\n");
    std::ofstream(path("proc/self/cgroup"))
        << (c.v2 ? "0::/parent/own\n" : "4:memory:/parent/own\n1:cpu:/\n");
    std::ofstream(path("proc/meminfo"))
        << "MemTotal: 16777216 kB\nMemAvailable: " << kilobytes(c.memAvailableMiB)
        << " kB\nSwapTotal: 8388608 kB\nSwapFree: " << kilobytes(c.swapFreeMiB) << " kB\n";
    for (const auto &[folder, files] :
         {std::pair{"cg/parent/own", &c.own}, {"cg/parent", &c.parent}}) {
        for (const auto &[name, text] : *files) {
            if (!text.empty()) {
                std::ofstream(path(std::string(folder) + "/" + name)) << text << "\n";
            }
        }
    }

    EXPECT_EQ(kartoteka::posix::memoryRoomUnder(dir_.string()), c.roomMiB * kMiB);
}

// The own cgroup holds 60 MiB, 10 of them page cache, below a limit of 100:
// 50 MiB of memory are left in it.
INSTANTIATE_TEST_SUITE_P(
    Trees, MemoryRoomTest,
    ::testing::Values(
        RoomCase{"v2, no swap on the system",
                 true,
                 v2(bytes(100), bytes(60), 10, kMax, "0"),
                 {},
                 1024,
                 0,
                 50},
        RoomCase{"v2, free swap", true, v2(bytes(100), bytes(60), 10, kMax, "0"), {}, 1024, 30, 80},
        RoomCase{"v2, swap limit below the free swap",
                 true,
                 v2(bytes(100), bytes(60), 10, bytes(20), bytes(5)),
                 {},
                 1024,
                 30,
                 65},
        RoomCase{
            "v2, no swap allowed", true, v2(bytes(100), bytes(60), 10, "0", "0"), {}, 1024, 30, 50},
        RoomCase{"v2, swap limit on the parent", true, v2(bytes(100), bytes(60), 10, kMax, "0"),
                 v2(kMax, bytes(60), 10, bytes(12), bytes(2)), 1024, 30, 60},
        RoomCase{"v2, no swap accounting",
                 true,
                 v2(bytes(100), bytes(60), 10, "", ""),
                 {},
                 1024,
                 30,
                 80},
        RoomCase{"v1, memory and swap not limited together",
                 false,
                 v1(bytes(100), bytes(60), 10, kUnlimited, bytes(60)),
                 {},
                 1024,
                 30,
                 80},
        // 60 MiB in memory and 10 in swap, below 120 for both together.
        RoomCase{"v1, memory and swap limited together",
                 false,
                 v1(bytes(100), bytes(60), 10, bytes(120), bytes(70)),
                 {},
                 1024,
                 30,
                 60},
        RoomCase{"v1, no swap accounting",
                 false,
                 v1(bytes(100), bytes(60), 10, "", ""),
                 {},
                 1024,
                 30,
                 80},
        RoomCase{"no cgroup limit, the system's memory and swap",
                 true,
                 v2(kMax, bytes(60), 10, kMax, "0"),
                 {},
                 200,
                 300,
                 500},
        RoomCase{"no cgroup limit, no swap on the system",
                 true,
                 v2(kMax, bytes(60), 10, kMax, "0"),
                 {},
                 200,
                 0,
                 200},
        RoomCase{"cgroup and swap beyond the system's memory and swap",
                 true,
                 v2(bytes(1000), bytes(60), 10, kMax, "0"),
                 {},
                 200,
                 30,
                 230}),
    NameOfCase());

} // namespace

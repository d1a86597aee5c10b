// Measures the register file against the floor of what any reader or writer
// of the same bytes must pay, on a generated register of a million lines,
// and the register's memory against the file's size. Saving is measured both
// ways: a new file renamed over the old one, and the old file rewritten in
// place. The in-place way writes and syncs a backup of the old content
// before it rewrites the file, so it writes the bytes twice; its floor stays
// one write and fsync of the new content, and a second figure sets it
// against two, the cost of the backup itself. Prints one `NAME: VALUE` line
// per figure; ratios are medians of several repetitions.
#include "Register.h"
#include "RegisterFile.h"
#include "RegisterFileTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()> &f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Bytes the heap has handed out, mmapped blocks included: the allocator's
// own count, so the register's layout is measured, not estimated.
std::size_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

// The floor for load: one read() of the whole file into one buffer and one
// memchr pass over it for the line breaks.
std::size_t floorLoad(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        fail("open");
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    char *buffer = static_cast<char *>(std::malloc(size + 1));
    if (::read(fd, buffer, size) != static_cast<ssize_t>(size)) {
        fail("read");
    }
    ::close(fd);
    std::size_t lines = 0;
    const char *p = buffer;
    const char *const end = buffer + size;
    while (const void *q = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char *>(q) + 1;
    }
    std::free(buffer);
    return lines;
}

// The floor for save: write() of the same bytes, already in one buffer, and fsync.
void floorSave(const std::string &file, const std::string &bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
        fail("floor save");
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int repetitions = 7;

    std::string tmpl = (std::filesystem::temp_directory_path() / "kartoteka-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        fail("mkdtemp");
    }
    const std::string dir = tmpl;
    const std::string file = dir + "/register.txt";
    const std::string floorFile = dir + "/floor.txt";

    // About 40 bytes a line, Windows-1250 names as the program writes them.
    std::string bytes;
    {
        kartoteka::Register reg;
        for (std::size_t i = 0; i < lineCount; ++i) {
            const std::string n = std::to_string(100000 + i % 900000);
            const std::string line = kartoteka::ComposeRecordLine(
                "Bohuslav" + n, "Novotn\xfd-\x8akoda" + n, std::to_string(i % 201),
                i % 2 ? "mu\x9e"
                      : "\x9e"
                        "ena");
            reg.append(line);
        }
        kartoteka::saveRegister(reg, file);
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const double fileSize = static_cast<double>(bytes.size());

    std::vector<double> load, loadFloor, save, saveFloor, saveInPlace, saveInPlaceFloor,
        twoWritesFloor;
    kartoteka::Register loaded;
    for (int r = 0; r < repetitions; ++r) {
        loadFloor.push_back(seconds([&] {
            if (floorLoad(file) != lineCount) {
                fail("floor line count");
            }
        }));
        load.push_back(seconds([&] {
            kartoteka::Register reg;
            kartoteka::loadRegister(reg, file);
            if (reg.count() != lineCount) {
                fail("load line count");
            }
            if (r == repetitions - 1) {
                loaded = std::move(reg);
            }
        }));
    }
    for (int r = 0; r < repetitions; ++r) {
        saveFloor.push_back(seconds([&] { floorSave(floorFile, bytes); }));
        save.push_back(seconds([&] {
            if (kartoteka::saveRegister(loaded, file) != kartoteka::SaveWay::Replace) {
                fail("save took another way");
            }
        }));
    }
    for (int r = 0; r < repetitions; ++r) {
        saveInPlaceFloor.push_back(seconds([&] { floorSave(floorFile, bytes); }));
        saveInPlace.push_back(seconds([&] { kartoteka::saveRegisterInPlace(loaded, file); }));
        twoWritesFloor.push_back(seconds([&] {
            floorSave(floorFile, bytes);
            floorSave(dir + "/floor-backup.txt", bytes);
        }));
    }

    // Memory: what the heap gives out for one loaded register.
    loaded.clear();
    const std::size_t before = heapInUse();
    kartoteka::Register measured;
    kartoteka::loadRegister(measured, file);
    const std::size_t after = heapInUse();

    // Appending and removing stay cheap on a full register.
    const double appendSeconds = seconds([&] {
        for (int i = 0; i < 100000; ++i) {
            measured.append("Nov\xfd,Student,20,mu\x9e");
        }
    });
    const double removeSeconds = seconds([&] {
        for (int i = 0; i < 100; ++i) {
            measured.remove(measured.count() / 2);
        }
    });

    std::printf("lines: %zu\n", lineCount);
    std::printf("file_bytes: %.0f\n", fileSize);
    std::printf("load_ms: %.2f\n", median(load) * 1e3);
    std::printf("load_floor_ms: %.2f\n", median(loadFloor) * 1e3);
    std::printf("load_vs_floor: %.2f\n", median(load) / median(loadFloor));
    std::printf("save_ms: %.2f\n", median(save) * 1e3);
    std::printf("save_floor_ms: %.2f\n", median(saveFloor) * 1e3);
    std::printf("save_vs_floor: %.2f\n", median(save) / median(saveFloor));
    std::printf("save_in_place_ms: %.2f\n", median(saveInPlace) * 1e3);
    std::printf("save_in_place_floor_ms: %.2f\n", median(saveInPlaceFloor) * 1e3);
    std::printf("save_in_place_vs_floor: %.2f\n", median(saveInPlace) / median(saveInPlaceFloor));
    std::printf("save_in_place_two_writes_floor_ms: %.2f\n", median(twoWritesFloor) * 1e3);
    std::printf("save_in_place_vs_two_writes: %.2f\n",
                median(saveInPlace) / median(twoWritesFloor));
    std::printf("memory_vs_file: %.2f\n", static_cast<double>(after - before) / fileSize);
    std::printf("append_ns_per_line: %.1f\n", appendSeconds / 100000 * 1e9);
    std::printf("remove_middle_us: %.1f\n", removeSeconds / 100 * 1e6);

    if (!std::getenv("KEEP"))
        std::filesystem::remove_all(dir);
    else
        std::printf("kept: %s\n", dir.c_str());
    return 0;
}

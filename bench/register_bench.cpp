// Measures the register file against the floor of what any reader or writer
// of the same bytes must pay, on a generated register of a million lines
// (`--lines N` for another size), and the register's memory against the
// file's size. The load's floor is one allocation, one read loop and one
// memchr pass over the same file; the load has the system put in its
// buffer's pages at once, so a second floor does the same
// (`load_vs_best_floor`), which leaves the layout's own cost. Saving is
// measured both ways: a new file renamed over the old one, and the old file
// rewritten in place, which has the kernel copy the old content to a synced
// backup before it rewrites the file, so it writes the bytes twice unless
// the file system clones the backup (btrfs, xfs; run with TMPDIR there): its
// floor stays one write and fsync of the new content, and a second figure
// sets it against two, the cost of a backup written out. Above ten million
// lines the saves are left out: the bench holds the file's bytes for them in
// memory once more, and reads the saved file back beside them to compare. The
// first line added after the load is timed on its own (`first_append_ms`):
// it is the one that could make a full store grow. Removing the first of ten
// million lines is measured against one move of their index. A small save in
// a folder crowded with others' files named like temporaries is set against
// one in a folder of its own. Prints one
// `NAME: VALUE` line per figure; ratios are medians of several repetitions.
#include "Register.h"
#include "RegisterFile.h"
#include "RegisterFileTesting.h"
#include "posix/ReadBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
// memchr pass over it for the line breaks; `prefaulted`: the buffer's pages
// put in at once, as the load has its own put in.
std::size_t floorLoad(const std::string &file, bool prefaulted) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        fail("open");
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    char *buffer = static_cast<char *>(std::malloc(size + 1));
    if (buffer == nullptr) {
        fail("malloc");
    }
    if (prefaulted) {
        kartoteka::posix::prefault(buffer, size + 1);
    }
    // One read, looped only because the system moves at most 2 GiB a call.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0) {
            fail("read");
        }
        done += static_cast<std::size_t>(n);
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

// The generated register's lines, about 40 bytes each: Windows-1250 names
// as the program writes them.
std::string benchLine(std::size_t i) {
    const std::string n = std::to_string(100000 + i % 900000);
    return kartoteka::ComposeRecordLine("Bohuslav" + n, "Novotn\xfd-\x8akoda" + n,
                                        std::to_string(i % 201),
                                        i % 2 ? "mu\x9e"
                                              : "\x9e"
                                                "ena");
}

// Writes the file as a save would, piece by piece, so that a large run never
// holds it in memory while it is made.
void writeBenchFile(const std::string &file, std::size_t lineCount) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        fail("open");
    }
    std::string piece;
    for (std::size_t i = 0; i < lineCount; ++i) {
        piece += benchLine(i);
        piece += "\r\n";
        if (piece.size() >= (4u << 20) || i + 1 == lineCount) {
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                fail("write");
            }
            piece.clear();
        }
    }
    ::close(fd);
}

std::string readBytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removing the first line of a register of `lineCount` lines against the
// floor of that removal: one memmove of their 4-byte index entries.
void measureRemove(std::size_t lineCount, int repetitions) {
    std::string text;
    for (std::size_t i = 0; i < lineCount; ++i) {
        text += benchLine(i);
        text += "\r\n";
    }
    kartoteka::TextBuffer store = kartoteka::newTextBuffer(text.size() + 1);
    std::memcpy(store.get(), text.data(), text.size() + 1);
    const std::size_t size = text.size();
    std::string().swap(text);
    kartoteka::Register reg;
    reg.adoptText(std::move(store), size, size + 1);

    std::vector<std::uint32_t> index(lineCount, 1);
    std::vector<double> removal, move;
    for (int r = 0; r < repetitions; ++r) {
        move.push_back(seconds([&] {
            std::memmove(index.data(), index.data() + 1, (index.size() - 1) * sizeof index[0]);
        }));
        removal.push_back(seconds([&] { reg.remove(0); }));
    }
    if (reg.count() != lineCount - static_cast<std::size_t>(repetitions) ||
        reg.line(0) != benchLine(static_cast<std::size_t>(repetitions))) {
        fail("remove");
    }
    std::printf("remove_first_us: %.1f\n", median(removal) * 1e6);
    std::printf("index_move_us: %.1f\n", median(move) * 1e6);
    std::printf("remove_vs_index_move: %.2f\n", median(removal) / median(move));
}

// A save of a small register in a shared folder that holds 300,000 files
// of others named as the program's temporaries once were, against the same save in
// a folder of its own: a save looks at a bounded number of entries for its
// leftovers, so the figure stays near 1 however many there are.
void measureCrowdedFolder(const std::string &dir, int repetitions) {
    constexpr int kLookAlikes = 300000;
    const std::string crowded = dir + "/crowded";
    const std::string alone = dir + "/alone";
    if (::mkdir(crowded.c_str(), 0755) != 0 || ::mkdir(alone.c_str(), 0755) != 0) {
        fail("mkdir");
    }
    const int folder = ::open(crowded.c_str(), O_RDONLY | O_DIRECTORY);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < kLookAlikes; ++i) {
        // ".kartoteka-" and ten letters or digits, as the temporaries were
        // named before their names said whose they are.
        std::string name = ".kartoteka-";
        for (int n = i, k = 0; k < 10; ++k, n /= 36) {
            name += digits[n % 36];
        }
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // Others' files (run as root, they are nobody's): a save may open
        // none of them, let alone remove it.
        if (fd < 0 || (::geteuid() == 0 && ::fchown(fd, 65534, 65534) != 0)) {
            fail("look-alike file");
        }
        ::close(fd);
    }
    ::close(folder);
    kartoteka::Register reg;
    for (int i = 0; i < 10; ++i) {
        reg.append("Jan,Novak," + std::to_string(20 + i) + ",muz");
    }
    std::vector<double> inCrowd, inOwn;
    for (int r = 0; r < repetitions; ++r) {
        inCrowd.push_back(seconds([&] { kartoteka::saveRegister(reg, crowded + "/reg.txt"); }));
        inOwn.push_back(seconds([&] { kartoteka::saveRegister(reg, alone + "/reg.txt"); }));
    }
    std::printf("save_crowded_folder_ms: %.2f\n", median(inCrowd) * 1e3);
    std::printf("save_own_folder_ms: %.2f\n", median(inOwn) * 1e3);
    std::printf("save_crowded_vs_own_folder: %.2f\n", median(inCrowd) / median(inOwn));
}

} // namespace

int main(int argc, char **argv) {
    std::size_t lineCount = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            lineCount = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--lines N]\n", argv[0]);
            return 2;
        }
    }
    if (lineCount == 0) {
        std::fprintf(stderr, "--lines takes a number above 0\n");
        return 2;
    }
    constexpr std::size_t kLargeRun = 10000000;
    const bool large = lineCount > kLargeRun;
    const int repetitions = large ? 3 : 7;

    std::string tmpl = (std::filesystem::temp_directory_path() / "kartoteka-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        fail("mkdtemp");
    }
    const std::string dir = tmpl;
    const std::string file = dir + "/register.txt";
    const std::string floorFile = dir + "/floor.txt";
    writeBenchFile(file, lineCount);
    const double fileSize = static_cast<double>(std::filesystem::file_size(file));

    std::vector<double> load, loadFloor, loadBestFloor, save, saveFloor, saveInPlace,
        saveInPlaceFloor, twoWritesFloor;
    kartoteka::Register loaded;
    std::size_t memory = 0;
    std::size_t heapBeforeLoad = 0; // before the load the register kept
    for (int r = 0; r < repetitions; ++r) {
        const auto floorStep = [&] {
            loadFloor.push_back(seconds([&] {
                if (floorLoad(file, false) != lineCount) {
                    fail("floor line count");
                }
            }));
        };
        const auto bestFloorStep = [&] {
            loadBestFloor.push_back(seconds([&] {
                if (floorLoad(file, true) != lineCount) {
                    fail("floor line count");
                }
            }));
        };
        const auto loadStep = [&] {
            const std::size_t before = heapInUse();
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
            // Memory: what the heap gives out for one loaded register.
            if (r == repetitions - 1) {
                memory = heapInUse() - before;
                heapBeforeLoad = before;
            }
        };
        // What a run frees as it ends makes the next run's pages cheaper or
        // dearer to get (huge pages right after small ones were freed took
        // twice as long as after huge ones), so the two runs set against
        // each other, the best floor and the load, both follow a floor's run.
        floorStep();
        bestFloorStep();
        floorStep();
        loadStep();
    }
    if (!large) {
        const std::string bytes = readBytes(file);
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
        if (readBytes(file) != bytes) {
            fail("saved bytes");
        }
    }

    // What the register holds beyond its lines' own bytes (their breaks,
    // the index, and the room its store and index keep for more lines),
    // after the load and after the 100,001 lines added below.
    const auto beyondLines = [&](std::size_t held) {
        const auto lines = static_cast<double>(loaded.lineBytes());
        return (static_cast<double>(held) - lines) / lines;
    };
    const double loadBeyond = beyondLines(memory);

    // Appending and removing stay cheap on a full register.
    const double firstAppendSeconds = seconds([&] { loaded.append("Nov\xfd,Prvn\xed,20,mu\x9e"); });
    const double appendSeconds = seconds([&] {
        for (int i = 0; i < 100000; ++i) {
            loaded.append("Nov\xfd,Student,20,mu\x9e");
        }
    });
    const double appendBeyond = beyondLines(heapInUse() - heapBeforeLoad);
    const double removeSeconds = seconds([&] {
        for (int i = 0; i < 100; ++i) {
            loaded.remove(loaded.count() / 2);
        }
    });
    loaded.clear();

    std::printf("lines: %zu\n", lineCount);
    std::printf("file_bytes: %.0f\n", fileSize);
    std::printf("load_ms: %.2f\n", median(load) * 1e3);
    std::printf("load_floor_ms: %.2f\n", median(loadFloor) * 1e3);
    std::printf("load_vs_floor: %.2f\n", median(load) / median(loadFloor));
    std::printf("load_best_floor_ms: %.2f\n", median(loadBestFloor) * 1e3);
    std::printf("load_vs_best_floor: %.2f\n", median(load) / median(loadBestFloor));
    if (!large) {
        std::printf("save_ms: %.2f\n", median(save) * 1e3);
        std::printf("save_floor_ms: %.2f\n", median(saveFloor) * 1e3);
        std::printf("save_vs_floor: %.2f\n", median(save) / median(saveFloor));
        std::printf("save_in_place_ms: %.2f\n", median(saveInPlace) * 1e3);
        std::printf("save_in_place_floor_ms: %.2f\n", median(saveInPlaceFloor) * 1e3);
        std::printf("save_in_place_vs_floor: %.2f\n",
                    median(saveInPlace) / median(saveInPlaceFloor));
        std::printf("save_in_place_two_writes_floor_ms: %.2f\n", median(twoWritesFloor) * 1e3);
        std::printf("save_in_place_vs_two_writes: %.2f\n",
                    median(saveInPlace) / median(twoWritesFloor));
    }
    std::printf("memory_vs_file: %.2f\n", static_cast<double>(memory) / fileSize);
    std::printf("load_beyond_lines_vs_lines: %.3f\n", loadBeyond);
    std::printf("append_beyond_lines_vs_lines: %.3f\n", appendBeyond);
    std::printf("first_append_ms: %.3f\n", firstAppendSeconds * 1e3);
    std::printf("append_ns_per_line: %.1f\n", appendSeconds / 100000 * 1e9);
    std::printf("remove_middle_us: %.1f\n", removeSeconds / 100 * 1e6);
    measureRemove(kLargeRun, 7);
    measureCrowdedFolder(dir, 7);

    if (!std::getenv("KEEP"))
        std::filesystem::remove_all(dir);
    else
        std::printf("kept: %s\n", dir.c_str());
    return 0;
}

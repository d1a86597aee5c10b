#include "Register.h"

#include "LineBreaks.h"
#include "RegisterError.h"
#include "posix/MemoryRoom.h"
#include "posix/ReadBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace kartoteka {
namespace {

constexpr const char *kInsertFailed = "Unable to insert a line";

// Compaction runs once the dead bytes outweigh the live ones and are worth a
// copy; this keeps removal cheap (amortised) without letting the store grow
// without bound when lines are removed and appended alternately.
constexpr std::size_t kCompactMinDead = 1u << 20;
// Growth of the index below this is not checked against the memory left.
constexpr std::size_t kAskMemoryFrom = 1u << 20;

} // namespace

Register::Register(std::size_t maxLines, unsigned segmentBits)
    : maxLines_(maxLines), segmentBits_(segmentBits) {}

Register::Register(Register &&other) noexcept
    : store_(std::move(other.store_)), storeCapacity_(std::exchange(other.storeCapacity_, 0)),
      end_(std::exchange(other.end_, 0)), liveBytes_(std::exchange(other.liveBytes_, 0)),
      starts_(std::move(other.starts_)), count_(std::exchange(other.count_, 0)),
      startsCapacity_(std::exchange(other.startsCapacity_, 0)),
      segmentEnds_(std::move(other.segmentEnds_)), maxLines_(other.maxLines_),
      segmentBits_(other.segmentBits_) {
    other.segmentEnds_.clear();
}

Register &Register::operator=(Register &&other) noexcept {
    if (this != &other) {
        store_ = std::move(other.store_);
        storeCapacity_ = std::exchange(other.storeCapacity_, 0);
        end_ = std::exchange(other.end_, 0);
        liveBytes_ = std::exchange(other.liveBytes_, 0);
        starts_ = std::move(other.starts_);
        count_ = std::exchange(other.count_, 0);
        startsCapacity_ = std::exchange(other.startsCapacity_, 0);
        segmentEnds_ = std::move(other.segmentEnds_);
        other.segmentEnds_.clear();
        maxLines_ = other.maxLines_;
        segmentBits_ = other.segmentBits_;
    }
    return *this;
}

Register::~Register() = default;

std::size_t Register::segmentOf(std::size_t position) const {
    return static_cast<std::size_t>(
        std::upper_bound(segmentEnds_.begin(), segmentEnds_.end(), position) -
        segmentEnds_.begin());
}

// The run's length is written backwards from the byte before its closing
// NUL, seven bits a byte, the high bit set on every byte but the last. A
// run is at least two bytes (a break, then at least the removed line's
// break), and a length needs one byte per seven of its bits, so it always
// fits inside the run.
std::size_t Register::deadRun(const char *store, std::size_t next) {
    std::size_t length = 0;
    unsigned shift = 0;
    for (std::size_t at = next - 2;; --at, shift += 7) {
        const auto byte = static_cast<unsigned char>(store[at]);
        length |= static_cast<std::size_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) {
            return length;
        }
    }
}

void Register::markDeadRun(char *store, std::size_t from, std::size_t to) {
    std::size_t length = to - from;
    store[to - 1] = '\0';
    std::size_t at = to - 2;
    while (length >= 0x80u) {
        store[at--] = static_cast<char>(0x80u | (length & 0x7Fu));
        length >>= 7;
    }
    store[at] = static_cast<char>(length);
}

bool Register::resizeStarts(std::size_t count) noexcept {
    if (count > SIZE_MAX / sizeof(std::uint32_t)) {
        return false;
    }
    // The index's new pages are taken as it is written (and a load writes
    // them at once): where they would not fit in what this process may
    // still have, the register is full rather than the process killed. The
    // whole new block is asked for, not only the growth: below the C
    // library's mmap threshold realloc copies into a new block while the
    // old one is still held. The question costs a few reads of /proc, so
    // small steps are not asked.
    if (count > startsCapacity_) {
        const std::size_t wanted = count * sizeof(std::uint32_t);
        if (wanted - startsCapacity_ * sizeof(std::uint32_t) >= kAskMemoryFrom &&
            !posix::memoryFits(wanted)) {
            return false;
        }
    }
    void *const resized =
        std::realloc(starts_.get(), (count > 0 ? count : 1) * sizeof(std::uint32_t));
    if (resized == nullptr) {
        return false;
    }
    (void)starts_.release(); // realloc has taken it over
    starts_.reset(static_cast<std::uint32_t *>(resized));
    startsCapacity_ = count;
    return true;
}

bool Register::reserveStarts(std::size_t count) noexcept {
    if (count <= startsCapacity_) {
        return true;
    }
    std::size_t capacity = startsCapacity_ < 16 ? 16 : startsCapacity_;
    while (capacity < count) {
        if (capacity > SIZE_MAX / sizeof(std::uint32_t) / 2) {
            return false;
        }
        capacity *= 2;
    }
    return resizeStarts(capacity);
}

bool Register::reserveStore(std::size_t extra) noexcept {
    if (storeCapacity_ - end_ >= extra) {
        return true;
    }
    // Compacted, every line keeps one byte for its break.
    const std::size_t compacted = liveBytes_ + count_;
    const std::size_t dead = end_ - compacted;
    // Where the compaction has no memory for its list of segments, the
    // store grows instead.
    if (dead >= kCompactMinDead && dead > compacted && compact() &&
        storeCapacity_ - end_ >= extra) {
        return true;
    }
    const std::size_t wanted = end_ + extra;
    if (wanted < extra) {
        return false;
    }
    // Half as much again: realloc moves a large block's pages rather than
    // its bytes, so growing costs little, and the half keeps a loaded
    // register's store (which is exactly the file) from reaching twice the
    // file's size on its first added line.
    std::size_t capacity = storeCapacity_ < 64 ? 64 : storeCapacity_;
    capacity = capacity > SIZE_MAX / 3 * 2 ? SIZE_MAX : capacity + capacity / 2;
    if (capacity < wanted) {
        capacity = wanted;
    }
    // realloc, not a growing std::string or vector: those would copy every
    // byte and zero-fill the new ones first.
    void *const grown = std::realloc(store_.get(), capacity);
    if (grown == nullptr) {
        return false;
    }
    (void)store_.release(); // realloc has taken it over
    store_.reset(static_cast<char *>(grown));
    storeCapacity_ = capacity;
    return true;
}

bool Register::compact() noexcept {
    // Taken before anything moves, so that a failure leaves the register as
    // it was; moving lines down never needs more segments.
    std::vector<std::size_t> ends;
    try {
        ends.reserve(segmentEnds_.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    char *const store = store_.get();
    std::size_t used = 0;
    std::size_t begin = count_ > 0 ? offset(0) : 0;
    for (std::size_t i = 0; i < count_; ++i) {
        // Read before the entry at i changes; the bytes it reads lie behind
        // the line, where nothing is written yet.
        const std::size_t next = i + 1 < count_ ? offset(i + 1) : end_;
        const std::size_t length = contentEnd(store, begin, next) - begin;
        if (used != begin) {
            std::memmove(store + used, store + begin, length);
        }
        store[used + length] = '\r';
        const std::size_t segment =
            static_cast<std::size_t>(static_cast<std::uint64_t>(used) >> segmentBits_);
        while (ends.size() <= segment) {
            ends.push_back(i);
        }
        ends[segment] = i + 1;
        starts_[i] = static_cast<std::uint32_t>(used - segmentBase(segment));
        used += length + 1;
        begin = next;
    }
    segmentEnds_.swap(ends);
    end_ = used;
    return true;
}

bool Register::makeRoom(std::string_view &line, std::string &own) noexcept {
    try {
        // A view into the store (one of our own lines) would dangle once the
        // store grows or compacts, so such a line is copied out first.
        if (!line.empty() && storeCapacity_ > 0) {
            const std::less<const char *> before;
            const char *const begin = store_.get();
            if (!before(line.data(), begin) && before(line.data(), begin + storeCapacity_)) {
                own.assign(line);
                line = own;
            }
        }
        if (!reserveStore(line.size() + 1) || !reserveStarts(count_ + 1)) {
            return false;
        }
        // Every line lies before end_, so segments behind its own are empty.
        const std::size_t segment = segmentOfByte(end_);
        if (segmentEnds_.size() > segment + 1) {
            segmentEnds_.resize(segment + 1);
        }
        segmentEnds_.resize(segment + 1, count_);
        return true;
    } catch (const std::bad_alloc &) {
        return false; // from the copy or the list of segments
    }
}

void Register::append(std::string_view line) {
    std::string own;
    if (count_ >= maxLines_ || line.size() > UINT32_MAX || !makeRoom(line, own)) {
        throw RegisterFullError(kInsertFailed);
    }
    const std::size_t segment = segmentOfByte(end_);
    char *const at = store_.get() + end_;
    if (!line.empty()) {
        std::memcpy(at, line.data(), line.size());
    }
    // A CR reads back as the break whatever the line ends with, even a byte
    // no line should hold.
    at[line.size()] = '\r';
    starts_[count_] = static_cast<std::uint32_t>(end_ - segmentBase(segment));
    segmentEnds_[segment] = ++count_;
    end_ += line.size() + 1;
    liveBytes_ += line.size();
}

void Register::remove(std::size_t position) {
    const std::size_t begin = offset(position);
    const bool last = position + 1 == count_;
    const std::size_t next = last ? end_ : offset(position + 1);
    char *const store = store_.get();
    liveBytes_ -= contentEnd(store, begin, next) - begin;
    if (last) {
        end_ = begin;
    } else if (position > 0) {
        markDeadRun(store, contentEnd(store, offset(position - 1), begin), next);
    }
    const std::size_t segment = segmentOf(position);
    std::memmove(starts_.get() + position, starts_.get() + position + 1,
                 (count_ - position - 1) * sizeof(std::uint32_t));
    for (std::size_t k = segment; k < segmentEnds_.size(); ++k) {
        --segmentEnds_[k];
    }
    if (--count_ == 0) {
        end_ = 0;
        segmentEnds_.clear();
    }
}

void Register::clear() {
    // Give the memory back: after "Novy" on a million lines the program
    // should not keep holding them.
    store_.reset();
    starts_.reset();
    std::vector<std::size_t>().swap(segmentEnds_);
    storeCapacity_ = end_ = liveBytes_ = count_ = startsCapacity_ = 0;
}

std::string Register::countText() const {
    return std::to_string(count_);
}

// The index is sized once, from the file's size and the lines of its first
// block, rather than doubled as it fills: each doubling of a large index
// faults its pages in anew and moves the old ones, a good share of a load of
// a hundred million lines. A guess too small is still grown; its spare room
// goes back at the end.
std::size_t Register::expectedLines(const std::uint64_t *starts, std::size_t n, std::size_t size,
                                    bool more) const {
    if (!more || n < 2) {
        return n;
    }
    const auto sampled = static_cast<std::size_t>(starts[n - 1] - starts[0]);
    const std::size_t perLine = std::max<std::size_t>(1, sampled / (n - 1));
    const std::size_t guess = size / perLine;
    return std::min(maxLines_, guess + guess / 16 + n);
}

void Register::adoptText(TextBuffer text, std::size_t size, std::size_t capacity) {
    Register fresh(maxLines_, segmentBits_);
    char *const store = text.get();
    LineBreakScan scan(store, size);
    constexpr std::size_t kBatch = 1024;
    std::uint64_t batch[kBatch];
    bool overflow = false;
    bool dropLast = false;    // the last line taken turned out too long
    std::size_t previous = 0; // the start of the last line taken
    std::size_t end = 0;      // behind the break of the last line closed
    std::size_t live = 0;
    std::size_t count = 0;
    // The bytes of the segment being filled end here.
    std::size_t segmentLimit = 0;
    try {
        // Each start closes the line before it; the text's end closes the last.
        for (std::size_t n = 0; !overflow && (n = scan.next(batch, kBatch)) > 0;) {
            if (count == 0) {
                const std::size_t expected = expectedLines(batch, n, size, n == kBatch);
                // Where the whole guess does not fit, the index grows line by
                // line below as far as memory allows.
                if (expected > 0 && fresh.resizeStarts(expected)) {
                    // Its pages in at once, as the text's were (ReadBuffer.h).
                    posix::prefault(fresh.starts_.get(), expected * sizeof(std::uint32_t));
                }
            }
            for (std::size_t b = 0; b < n; ++b) {
                const auto start = static_cast<std::size_t>(batch[b]);
                if (count > 0) {
                    const std::size_t length =
                        kartoteka::contentEnd(store, previous, start) - previous;
                    if (length > UINT32_MAX) {
                        overflow = dropLast = true;
                        break;
                    }
                    live += length;
                    end = start;
                }
                if (count == maxLines_) {
                    overflow = true;
                    break;
                }
                if (count == fresh.startsCapacity_ && !fresh.reserveStarts(count + 1)) {
                    overflow = true;
                    break;
                }
                if (start >= segmentLimit) {
                    const std::size_t segment = fresh.segmentOfByte(start);
                    if (!fresh.segmentEnds_.empty()) {
                        fresh.segmentEnds_.back() = count;
                    }
                    fresh.segmentEnds_.resize(segment + 1, count);
                    segmentLimit = segmentBase(segment + 1);
                }
                fresh.starts_[count] =
                    static_cast<std::uint32_t>(start - (segmentLimit - segmentBase(1)));
                ++count;
                previous = start;
            }
            if (count > 0) {
                fresh.segmentEnds_.back() = count;
            }
        }
    } catch (const std::bad_alloc &) {
        overflow = true; // from the list of segments
    }
    fresh.count_ = count;
    if (!fresh.segmentEnds_.empty()) {
        fresh.segmentEnds_.back() = count;
    }
    if (!overflow && fresh.count_ > 0) {
        // The last line: behind its break, or open and given a CR of ours
        // where the text ends (on its NUL or the 0 behind it).
        std::size_t last = scan.textEnd();
        if (scan.lastLineOpen()) {
            store[last++] = '\r';
        }
        const std::size_t length = kartoteka::contentEnd(store, previous, last) - previous;
        if (length > UINT32_MAX) {
            overflow = dropLast = true;
        } else {
            live += length;
            end = last;
        }
    }
    if (dropLast) {
        // It is the last entry, in the last segment.
        --fresh.segmentEnds_.back();
        if (--fresh.count_ == 0) {
            fresh.segmentEnds_.clear();
        }
        end = previous;
    }
    // The index's spare room goes back, but for a 64th kept for the lines
    // added next, whose first would otherwise grow the index at once; a
    // realloc that shrinks a large block gives its pages back without
    // copying.
    const std::size_t kept = fresh.count_ + fresh.count_ / 64 + 16;
    if (fresh.count_ > 0 && kept < fresh.startsCapacity_) {
        (void)fresh.resizeStarts(kept); // kept as it is where it cannot
    }
    fresh.store_ = std::move(text);
    fresh.storeCapacity_ = capacity;
    fresh.end_ = end;
    fresh.liveBytes_ = live;
    *this = std::move(fresh);
    if (overflow) {
        throw RegisterFullError(kInsertFailed);
    }
}

} // namespace kartoteka

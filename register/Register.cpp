#include "Register.h"

#include "RegisterError.h"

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

} // namespace

Register::Register(std::size_t maxLines) : maxLines_(maxLines) {}
Register::Register(Register &&) noexcept = default;
Register &Register::operator=(Register &&) noexcept = default;
Register::~Register() = default;

void Register::reserveStore(std::size_t extra) {
    if (storeCapacity_ - storeSize_ >= extra) {
        return;
    }
    const std::size_t dead = storeSize_ - liveBytes_;
    const bool worthCompacting = dead >= kCompactMinDead && dead > liveBytes_;
    if (worthCompacting && storeCapacity_ - liveBytes_ >= extra) {
        compact();
        return;
    }
    const std::size_t keep = worthCompacting ? liveBytes_ : storeSize_;
    const std::size_t wanted = keep + extra;
    if (wanted < extra) {
        throw std::bad_alloc();
    }
    std::size_t capacity = storeCapacity_ < 64 ? 64 : storeCapacity_;
    while (capacity < wanted) {
        if (capacity > SIZE_MAX / 2) {
            capacity = wanted;
            break;
        }
        capacity *= 2;
    }
    // A plain new[] rather than a growing std::string or vector: those would
    // zero-fill every byte first, which costs a full extra pass on load.
    std::unique_ptr<char[]> fresh(new char[capacity]);
    std::size_t used = 0;
    if (worthCompacting) {
        for (Entry &e : index_) {
            std::memcpy(fresh.get() + used, store_.get() + e.offset, e.length);
            e.offset = used;
            used += e.length;
        }
    } else {
        // One copy of everything, dead bytes included: the offsets stay valid.
        if (storeSize_ > 0) {
            std::memcpy(fresh.get(), store_.get(), storeSize_);
        }
        used = storeSize_;
    }
    store_ = std::move(fresh);
    storeSize_ = used;
    storeCapacity_ = capacity;
}

void Register::compact() {
    // Entries stay in store order (append only adds at the end and removal
    // keeps the order), so moving every line down never overwrites a line
    // not yet moved.
    std::size_t used = 0;
    for (Entry &e : index_) {
        if (e.offset != used) {
            std::memmove(store_.get() + used, store_.get() + e.offset, e.length);
            e.offset = used;
        }
        used += e.length;
    }
    storeSize_ = used;
}

void Register::append(std::string_view line) {
    if (index_.size() >= maxLines_) {
        throw RegisterFullError(kInsertFailed);
    }
    // A view into the store (one of our own lines) would dangle once the
    // store grows or compacts, so such a line is copied out first.
    std::string own;
    try {
        if (line.size() > UINT32_MAX) {
            throw std::length_error("line too long");
        }
        if (!line.empty() && storeCapacity_ > 0) {
            const std::less<const char *> before;
            const char *const begin = store_.get();
            if (!before(line.data(), begin) && before(line.data(), begin + storeCapacity_)) {
                own.assign(line);
                line = own;
            }
        }
        reserveStore(line.size());
        index_.push_back(Entry{storeSize_, static_cast<std::uint32_t>(line.size())});
    } catch (const std::bad_alloc &) {
        throw RegisterFullError(kInsertFailed);
    } catch (const std::length_error &) {
        throw RegisterFullError(kInsertFailed);
    }
    if (!line.empty()) {
        std::memcpy(store_.get() + storeSize_, line.data(), line.size());
    }
    storeSize_ += line.size();
    liveBytes_ += line.size();
}

void Register::remove(std::size_t position) {
    liveBytes_ -= index_[position].length;
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(position));
    if (index_.empty()) {
        storeSize_ = 0;
    } else if (storeSize_ - liveBytes_ >= kCompactMinDead && storeSize_ - liveBytes_ > liveBytes_) {
        compact();
    }
}

void Register::clear() {
    // Give the memory back: after "Novy" on a million lines the program
    // should not keep holding them.
    std::deque<Entry>().swap(index_);
    store_.reset();
    storeSize_ = storeCapacity_ = liveBytes_ = 0;
}

std::string Register::countText() const {
    return std::to_string(index_.size());
}

void Register::adoptText(std::unique_ptr<char[]> text, std::size_t size, std::size_t capacity) {
    std::deque<Entry> index;
    const char *const begin = text.get();
    const char *p = begin;
    std::size_t live = 0;
    bool overflow = false;
    try {
        for (;;) {
            // strcspn stops at CR, LF or NUL, which are exactly the three
            // bytes that end a line; the terminating 0 behind the text ends
            // the last one. glibc's version is vectorised.
            const std::size_t n = std::strcspn(p, "\r\n");
            const char *const e = p + n;
            if (*e == '\0') {
                if (n > 0) {
                    if (index.size() >= maxLines_ || n > UINT32_MAX) {
                        overflow = true;
                        break;
                    }
                    index.push_back(Entry{static_cast<std::uint64_t>(p - begin),
                                          static_cast<std::uint32_t>(n)});
                    live += n;
                }
                break;
            }
            if (index.size() >= maxLines_ || n > UINT32_MAX) {
                overflow = true;
                break;
            }
            index.push_back(
                Entry{static_cast<std::uint64_t>(p - begin), static_cast<std::uint32_t>(n)});
            live += n;
            p = (e[0] == '\r' && e[1] == '\n') ? e + 2 : e + 1;
        }
    } catch (const std::bad_alloc &) {
        overflow = true;
    } catch (const std::length_error &) {
        overflow = true;
    }
    index_ = std::move(index);
    store_ = std::move(text);
    // The text's bytes behind its last line (breaks, anything after a NUL)
    // count as dead: later appends go behind them.
    storeSize_ = size;
    storeCapacity_ = capacity;
    liveBytes_ = live;
    if (overflow) {
        throw RegisterFullError(kInsertFailed);
    }
}

} // namespace kartoteka

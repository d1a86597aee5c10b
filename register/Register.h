#pragma once

#include "LineBreaks.h"
#include "RecordText.h"
#include "RegisterError.h"
#include "TextBuffer.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kartoteka {

// The failure of a register that cannot take another line (memory
// exhausted, the most lines reached, or a single line of 4 GiB or more),
// with the message "Unable to insert a line". A load that stops for it has
// kept the lines that fit.
class RegisterFullError : public RegisterError {
public:
    using RegisterError::RegisterError;
};

// The ordered register of record lines. A line is a run of 8-bit bytes kept
// exactly as given (Windows-1250 for the program's own texts).
//
// All lines live in one byte store, each followed by its break (a loaded
// file's own CR, LF or CR LF; a CR behind an appended line), and the register
// keeps one 4-byte entry per line: where the line starts, counted from the
// start of its segment of the store. A line ends where the next one starts,
// less its break, so a loaded file's bytes become the store as they are and
// a hundred million lines cost 400 MB of index. Segments are 4 GiB long (a
// 64-bit base each, in a list of the lines per segment), so a store above
// 4 GiB keeps working.
//
// Removing a line only drops its entry. The bytes between the line before it
// and the line behind it are then dead, and their last byte, a NUL (which no
// loaded line holds), says so; the bytes before that NUL give the dead run's
// length, so the line before still ends in constant time. Dead bytes are
// reclaimed by compacting once they outweigh the live ones.
//
// The store and the index come from malloc and grow with realloc, which
// for large blocks moves their pages rather than their bytes: a line added
// to a loaded register of gigabytes costs no copy of it.
class Register {
public:
    // No register holds more lines than an int counts; the windows pass a
    // lower limit of their own (what their list can show), and tests a small
    // one to reach the failure.
    static constexpr std::size_t kDefaultMaxLines = static_cast<std::size_t>(INT_MAX);
    // A segment of the store is 2^kSegmentBits bytes; tests pass a small
    // size to cross segments without a text of 4 GiB.
    static constexpr unsigned kSegmentBits = 32;

    explicit Register(std::size_t maxLines = kDefaultMaxLines, unsigned segmentBits = kSegmentBits);
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;
    Register(Register &&) noexcept;
    Register &operator=(Register &&) noexcept;
    ~Register();

    // Adds the line after the last one. Throws RegisterFullError when the
    // register cannot take another line; nothing changes then. The line may
    // be a view of one of the register's own lines.
    void append(std::string_view line);

    // Removes the line at position (0 .. count() - 1); the lines behind it
    // move up. Costs one move of the index behind it.
    void remove(std::size_t position);

    // Empties the register and gives its memory back.
    void clear();

    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] std::string countText() const;
    [[nodiscard]] std::size_t maxLines() const { return maxLines_; }
    // The bytes of all lines together, breaks not counted.
    [[nodiscard]] std::size_t lineBytes() const { return liveBytes_; }

    // The line at position (0 .. count() - 1). The view stays valid until the
    // register is next changed.
    [[nodiscard]] std::string_view line(std::size_t position) const {
        const std::size_t begin = offset(position);
        const std::size_t next = position + 1 < count_ ? offset(position + 1) : end_;
        return {store_.get() + begin, contentEnd(store_.get(), begin, next) - begin};
    }

    // Replaces the whole register with the lines of a file's text, split at
    // CR, LF and CR LF and ending at the first NUL. `text` must hold `size`
    // bytes followed by one more byte that is 0, of `capacity` allocated; the
    // register takes it over as its store. If the text has more lines than
    // the register can take, the lines that fit are kept and
    // RegisterFullError is thrown.
    void adoptText(TextBuffer text, std::size_t size, std::size_t capacity);

private:
    // Where the line at `position` starts in the store.
    [[nodiscard]] std::size_t offset(std::size_t position) const {
        const std::size_t last = segmentEnds_.size() - 1;
        if (segmentEnds_[0] > position || last == 0) {
            return starts_[position];
        }
        return segmentBase(segmentOf(position)) + starts_[position];
    }
    [[nodiscard]] std::size_t segmentOf(std::size_t position) const;
    // The segment the byte at `at` of the store lies in.
    [[nodiscard]] std::size_t segmentOfByte(std::size_t at) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(at) >> segmentBits_);
    }
    [[nodiscard]] std::size_t segmentBase(std::size_t segment) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(segment) << segmentBits_);
    }

    // Where the line starting at `begin` ends, the next line (or the end of
    // the last break) starting at `next`: before its break, by the line rule
    // (kartoteka::contentEnd), or, behind a removed line, before the dead run.
    [[nodiscard]] static std::size_t contentEnd(const char *store, std::size_t begin,
                                                std::size_t next) {
        const std::size_t end = kartoteka::contentEnd(store, begin, next);
        return end < next ? end : next - deadRun(store, next);
    }
    // The length of the dead run ending at `next`.
    [[nodiscard]] static std::size_t deadRun(const char *store, std::size_t next);
    static void markDeadRun(char *store, std::size_t from, std::size_t to);

    // Room for `line` (copied into `own` first where it is a view of the
    // store) and its entry; false when there is no memory for it, and
    // nothing has changed then but the room.
    [[nodiscard]] bool makeRoom(std::string_view &line, std::string &own) noexcept;
    // Room for `extra` more bytes behind end_, and for `count` index entries;
    // false when there is no memory for it (nothing has changed then).
    [[nodiscard]] bool reserveStore(std::size_t extra) noexcept;
    [[nodiscard]] bool reserveStarts(std::size_t count) noexcept;
    // Makes the index exactly `count` entries long (count >= count_).
    [[nodiscard]] bool resizeStarts(std::size_t count) noexcept;
    // How many lines to make the index ready for, from the first `n` line
    // starts of a text of `size` bytes (`more`: it has more lines).
    [[nodiscard]] std::size_t expectedLines(const std::uint64_t *starts, std::size_t n,
                                            std::size_t size, bool more) const;
    // Moves the lines down over the dead runs; false when there is no
    // memory for it.
    [[nodiscard]] bool compact() noexcept;

    TextBuffer store_;
    std::size_t storeCapacity_ = 0; // bytes allocated
    std::size_t end_ = 0;           // behind the last line's break: an append goes here
    std::size_t liveBytes_ = 0;     // bytes of the lines, breaks not counted
    // The line starts, each from its segment's base; allocated with malloc
    // so that growing it is a realloc, which moves the pages of a large
    // block instead of copying them (std::vector always copies).
    std::unique_ptr<std::uint32_t[], FreeDeleter> starts_;
    std::size_t count_ = 0;
    std::size_t startsCapacity_ = 0;
    // Per segment: how many lines start in it and the segments before it.
    // Never empty while there are lines.
    std::vector<std::size_t> segmentEnds_;
    std::size_t maxLines_;
    unsigned segmentBits_;
};

} // namespace kartoteka

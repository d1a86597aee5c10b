#pragma once

#include "RecordText.h"
#include "RegisterError.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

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
// All lines live in one byte store and the register keeps a 12-byte index
// entry per line (offset and length). A million lines therefore cost one
// allocation instead of a million, and a loaded file's bytes become the store
// as they are. The index is a deque: it grows without copying what it holds
// and removal moves only the shorter side. Removing a line only drops its
// index entry; the dead bytes are reclaimed by compacting once they outweigh
// the live ones.
class Register {
public:
    // Qt's item views count rows in int, so that is the most lines the
    // program can show; tests pass a small limit to reach the failure.
    static constexpr std::size_t kDefaultMaxLines = static_cast<std::size_t>(INT_MAX);

    explicit Register(std::size_t maxLines = kDefaultMaxLines);
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;
    Register(Register &&) noexcept;
    Register &operator=(Register &&) noexcept;
    ~Register();

    // Adds the line after the last one. Throws RegisterFullError when the
    // register cannot take another line; nothing changes then. The line may
    // be a view of one of the register's own lines.
    void append(std::string_view line);

    // Removes the line at position (0 .. count() - 1); the lines behind it move up.
    void remove(std::size_t position);

    void clear();

    [[nodiscard]] std::size_t count() const { return index_.size(); }
    [[nodiscard]] std::string countText() const;
    [[nodiscard]] std::size_t maxLines() const { return maxLines_; }
    // The bytes of all lines together, breaks not counted.
    [[nodiscard]] std::size_t lineBytes() const { return liveBytes_; }

    // The line at position (0 .. count() - 1). The view stays valid until the
    // register is next changed.
    [[nodiscard]] std::string_view line(std::size_t position) const {
        const Entry &e = index_[position];
        return {store_.get() + e.offset, static_cast<std::size_t>(e.length)};
    }

    // Replaces the whole register with the lines of a file's text, split at
    // CR, LF and CR LF and ending at the first NUL. `text` must hold `size`
    // bytes followed by one more byte that is 0; the register takes it over as
    // its store. If the text has more lines than the register can take, the
    // lines that fit are kept and RegisterFullError is thrown.
    void adoptText(std::unique_ptr<char[]> text, std::size_t size, std::size_t capacity);

private:
#pragma pack(push, 4)
    struct Entry {
        std::uint64_t offset;
        std::uint32_t length;
    };
#pragma pack(pop)
    static_assert(sizeof(Entry) == 12);

    void reserveStore(std::size_t extra);
    void compact();

    std::unique_ptr<char[]> store_;
    std::size_t storeSize_ = 0;     // bytes in use, live and dead
    std::size_t storeCapacity_ = 0; // bytes allocated
    std::size_t liveBytes_ = 0;     // bytes referenced by the index
    std::deque<Entry> index_;
    std::size_t maxLines_;
};

} // namespace kartoteka

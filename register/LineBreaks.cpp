#include "LineBreaks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KARTOTEKA_WIDE_KERNEL 1
#endif

namespace kartoteka {
namespace {

constexpr std::size_t kBlock = 64;

// Bit i is set when byte i may end a line.
std::uint64_t plainMask(const char *p, std::size_t n) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

#if defined(__SSE2__)
// The same for a whole block of 64 bytes, 16 at a time.
std::uint64_t vectorMask(const char *p) noexcept {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, nul));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)))
                << (16 * k);
    }
    return mask;
}
#endif

#if defined(KARTOTEKA_WIDE_KERNEL)
// The same 32 bytes at a time, where the processor has AVX2 (most x86-64
// machines of the last decade; the build cannot assume it): half the work
// of the SSE2 block, which was a sixth of a load's time. The compiler is
// told to use AVX2 in this function alone, called only once the processor
// has said it has it.
__attribute__((target("avx2"))) std::uint64_t wideMask(const char *p) noexcept {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i nul = _mm256_setzero_si256();
    std::uint64_t mask = 0;
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k));
        const __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf)),
                            _mm256_cmpeq_epi8(v, nul));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)))
                << (32 * k);
    }
    return mask;
}
#endif

int lowestBit(std::uint64_t mask) noexcept {
    return __builtin_ctzll(mask);
}

} // namespace

bool haveWideKernel() noexcept {
#if defined(KARTOTEKA_WIDE_KERNEL)
    static const bool have = __builtin_cpu_supports("avx2") != 0;
    return have;
#else
    return false;
#endif
}

LineBreakScan::LineBreakScan(const char *text, std::size_t size, BreakKernel kernel) noexcept
    : text_(text), size_(size), kernel_(kernel), end_(size) {
    if (kernel_ == BreakKernel::Wide && !haveWideKernel()) {
        kernel_ = BreakKernel::Vector;
    }
    if (kernel_ == BreakKernel::Vector && !haveVectorKernel()) {
        kernel_ = BreakKernel::Plain;
    }
}

bool LineBreakScan::loadBlock() noexcept {
    while (next_ < size_) {
        const std::size_t n = size_ - next_ < kBlock ? size_ - next_ : kBlock;
        block_ = next_;
#if defined(__SSE2__)
        // A short last block is done byte by byte: a full load would read
        // past the text.
        if (kernel_ == BreakKernel::Plain || n < kBlock) {
            mask_ = plainMask(text_ + next_, n);
        } else {
#if defined(KARTOTEKA_WIDE_KERNEL)
            mask_ =
                kernel_ == BreakKernel::Wide ? wideMask(text_ + next_) : vectorMask(text_ + next_);
#else
            mask_ = vectorMask(text_ + next_);
#endif
        }
#else
        mask_ = plainMask(text_ + next_, n);
#endif
        next_ += n;
        if (mask_ != 0) {
            return true;
        }
    }
    return false;
}

std::size_t LineBreakScan::next(std::uint64_t *starts, std::size_t room) noexcept {
    std::size_t n = 0;
    while (n < room && !done_) {
        if (mask_ == 0 && !loadBlock()) {
            end_ = size_;
            done_ = true;
            break;
        }
        const std::size_t at = block_ + static_cast<std::size_t>(lowestBit(mask_));
        mask_ &= mask_ - 1;
        const char c = text_[at];
        if (c == '\0') {
            end_ = at;
            done_ = true;
            mask_ = 0;
            break;
        }
        // The LF of a CR LF: the CR already ended the line.
        if (c == '\n' && at == lineStart_ && at > 0 && text_[at - 1] == '\r') {
            lineStart_ = at + 1;
            continue;
        }
        starts[n++] = lineStart_;
        lineStart_ = at + 1;
    }
    if (done_ && !lastEmitted_ && n < room) {
        lastEmitted_ = true;
        if (lineStart_ < end_) {
            starts[n++] = lineStart_;
        }
    }
    return n;
}

} // namespace kartoteka

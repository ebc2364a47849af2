// Reads stay where they may: every row a primitive reads is put on a page of
// its own between inaccessible pages, with its first or last needed byte at
// each position of the page's first or last 64-byte line. A read of a line
// that holds no needed sample, or of a row outside the window, faults.
#include "H264PrimTestSupport.h"

#include "voip/h264/H264PrimVariants.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using h264test::rng;

namespace portable = h264prim::portable;

// A run of pages, inaccessible except the ones opened.
class GuardedPages final {
public:
    explicit GuardedPages(int count)
        : _pageSize(size_t(sysconf(_SC_PAGESIZE))), _count(count)
    {
        void* p = mmap(nullptr, _pageSize * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        _base = static_cast<uint8_t*>(p);
        for (size_t b = 0; b < _pageSize * count; ++b)
            _base[b] = uint8_t(rng()());
        mprotect(_base, _pageSize * count, PROT_NONE);
    }
    ~GuardedPages()
    {
        if (_base)
            munmap(_base, _pageSize * _count);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool valid() const { return _base != nullptr; }
    size_t pageSize() const { return _pageSize; }
    uint8_t* page(int i) { return _base + _pageSize * size_t(i); }

    // Opens pages `first`, `first + stride`, ... (`count` of them); closes the rest.
    void openEvery(int first, int stride, int count)
    {
        mprotect(_base, _pageSize * _count, PROT_NONE);
        for (int i = 0; i < count; ++i)
            mprotect(page(first + stride * i), _pageSize, PROT_READ | PROT_WRITE);
    }

private:
    size_t _pageSize;
    int _count;
    uint8_t* _base = nullptr;
};

constexpr int kRowPages = 2;  // one open page and one guard per row

class H264PrimGuard : public h264test::LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        if (!IsSkipped() && !_pages.valid())
            GTEST_SKIP() << "no anonymous mapping";
    }
    // 21 rows at most, each on its own page, one guard page at each end.
    GuardedPages _pages{2 + kRowPages * 21 + 1};

    void openRows(int rows) { _pages.openEvery(2, kRowPages, rows); }

    // The top-left needed byte of a window of `rows` open row pages, `length`
    // bytes wide, whose first byte (atStart) or last byte lies at `t` within the
    // page's first or last 64-byte line; `step` walks the rows down or up.
    uint8_t* windowAt(int rows, int length, bool atStart, int t, bool upward, ptrdiff_t& step)
    {
        const size_t column = atStart ? size_t(t) : _pages.pageSize() - 64 + t - (length - 1);
        step = ptrdiff_t(_pages.pageSize() * kRowPages) * (upward ? -1 : 1);
        return _pages.page(upward ? 2 + kRowPages * (rows - 1) : 2) + column;
    }
};

TEST_P(H264PrimGuard, LumaInterpolationStaysInItsWindow)
{
    const int sizes[3] = {4, 8, 16};
    uint8_t got[16 * 16], want[16 * 16];
    for (int pos = 0; pos < 16; ++pos) {
        const int x = pos & 3, y = pos >> 2;
        for (int w : sizes)
            for (int h : sizes) {
                const int rows = h + (y ? 5 : 0);
                const int length = w + (x ? 5 : 0);
                openRows(rows);
                for (int placement = 0; placement < 4; ++placement)
                    for (int t = 0; t < 64; ++t) {
                        ptrdiff_t step = 0;
                        const uint8_t* window = windowAt(rows, length, placement & 1, t, placement & 2, step);
                        const uint8_t* src = window + (x ? 2 : 0) + (y ? 2 : 0) * step;
                        portable::InterpolateLuma(src, int32_t(step), want, 16, x, y, {w, h});
                        for (const auto interpolate : {H264PrimInterpolateLuma, H264PrimInterpolateLumaInPlace}) {
                            ASSERT_EQ(interpolate(src, int32_t(step), got, 16, x, y, {w, h}), kH264PrimOk);
                            for (int r = 0; r < h; ++r)
                                ASSERT_EQ(std::memcmp(got + 16 * r, want + 16 * r, w), 0)
                                    << "pos " << pos << " " << w << "x" << h << " t " << t;
                        }
                    }
            }
    }
}

TEST_P(H264PrimGuard, ChromaInterpolationStaysInItsArea)
{
    const H264BlockSize sizes[] = {{2, 2}, {2, 4}, {2, 8}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
    uint8_t got[8 * 8], want[8 * 8];
    for (int kind = 0; kind < 4; ++kind) {
        const uint32_t x = (kind & 1) ? 3 : 0, y = (kind & 2) ? 5 : 0;
        for (const H264BlockSize size : sizes) {
            const int rows = size.height + (y ? 1 : 0);
            const int length = size.width + (x ? 1 : 0);
            openRows(rows);
            for (int placement = 0; placement < 4; ++placement)
                for (int t = 0; t < 64; ++t) {
                    ptrdiff_t step = 0;
                    const uint8_t* src = windowAt(rows, length, placement & 1, t, placement & 2, step);
                    portable::InterpolateChroma(src, int32_t(step), want, 8, x, y, size);
                    for (const auto interpolate : {H264PrimInterpolateChroma, H264PrimInterpolateChromaInPlace}) {
                        ASSERT_EQ(interpolate(src, int32_t(step), got, 8, x, y, size), kH264PrimOk);
                        for (int r = 0; r < size.height; ++r)
                            ASSERT_EQ(std::memcmp(got + 8 * r, want + 8 * r, size.width), 0);
                    }
                    // Both components from the one window: neither may stray.
                    uint8_t other[8 * 8];
                    ASSERT_EQ(H264PrimInterpolateChromaBothInPlace(src, src, int32_t(step), got, other, 8, x, y, size),
                              kH264PrimOk);
                    for (int r = 0; r < size.height; ++r)
                        ASSERT_EQ(std::memcmp(got + 8 * r, want + 8 * r, size.width) |
                                      std::memcmp(other + 8 * r, want + 8 * r, size.width),
                                  0);
                }
        }
    }
}

TEST_P(H264PrimGuard, CopiesAndResidualReadTheirBlocksOnly)
{
    uint8_t out[16 * 16];
    for (int n : {16, 8, 4})
        for (int placement = 0; placement < 4; ++placement) {
            openRows(n);
            ptrdiff_t step = 0;
            const uint8_t* src = windowAt(n, n, placement & 1, placement & 1 ? 0 : 63, placement & 2, step);
            if (n == 16)
                EXPECT_EQ(H264PrimCopyBlock16x16(src, int32_t(step), out, 16), kH264PrimOk);
            else if (n == 8)
                EXPECT_EQ(H264PrimCopyBlock8x8(src, int32_t(step), out, 8), kH264PrimOk);
            else {
                int16_t coef[16] = {1, 2, 3};
                EXPECT_EQ(H264PrimAddResidual4x4(src, coef, nullptr, out, int32_t(step), 4, 10, 3), kH264PrimOk);
            }
        }
}

// Outer strengths 0: nothing left of (vertical) or above (horizontal) the block
// is read. All strengths set: nothing right of or below it.
TEST_P(H264PrimGuard, DeblockingStaysInsideItsMacroblockEdges)
{
    const uint8_t alpha[2] = {255, 255}, beta[2] = {255, 255};
    uint8_t tc0[16], inner[16], all[16];
    std::memset(tc0, 2, sizeof tc0);
    std::memset(all, 2, sizeof all);
    std::memset(inner, 2, sizeof inner);
    std::memset(inner, 0, 4);
    struct Primitive {
        decltype(&H264PrimFilterLumaVerticalEdges) fn;
        bool vertical;
        int size;
    };
    const Primitive primitives[] = {{H264PrimFilterLumaVerticalEdges, true, 16},
                                    {H264PrimFilterLumaHorizontalEdges, false, 16},
                                    {H264PrimFilterChromaVerticalEdges, true, 8},
                                    {H264PrimFilterChromaHorizontalEdges, false, 8},
                                    // Both blocks of the pair at one place: either may not stray.
                                    {[](uint8_t* b, int32_t s, const uint8_t* a, const uint8_t* be, const uint8_t* t,
                                        const uint8_t* bs) { return H264PrimFilterChromaPairVerticalEdges(b, b, s, a, be, t, bs); },
                                     true, 8},
                                    {[](uint8_t* b, int32_t s, const uint8_t* a, const uint8_t* be, const uint8_t* t,
                                        const uint8_t* bs) { return H264PrimFilterChromaPairHorizontalEdges(b, b, s, a, be, t, bs); },
                                     false, 8}};
    for (const Primitive& p : primitives)
        for (bool outer : {false, true}) {
            ptrdiff_t step = 0;
            uint8_t* block = nullptr;
            if (p.vertical) {  // each row on a page: the block starts or ends a page
                openRows(p.size);
                step = ptrdiff_t(_pages.pageSize()) * kRowPages;
                block = outer ? _pages.page(2) + _pages.pageSize() - p.size : _pages.page(2);
            } else {  // the rows packed into one page: the block starts or ends it
                _pages.openEvery(2, 1, 1);
                step = 32;
                block = outer ? _pages.page(3) - (p.size - 1) * step - 32 : _pages.page(2);
            }
            EXPECT_EQ(p.fn(block, int32_t(step), alpha, beta, tc0, outer ? all : inner), kH264PrimOk)
                << (p.vertical ? "vertical " : "horizontal ") << p.size << (outer ? " all edges" : " inner edges");
        }
}

H264_INSTANTIATE_LEVELS(H264PrimGuard);

}  // namespace

// Memory of the run's large tables.
//
// The big tables (intensities, ratios, gene tables, statistics) are many rows of a few hundred
// kilobytes each. Allocated one by one, every 4 KB page of them costs a page fault when it is
// first written, and on virtual machines that is the bulk of the cost of building a table.
// While a TableBlockScope lives, the rows and row lists of the table being built are carved out
// of one block taken from the system at once, in 2 MB pages where the system offers them. The
// block is given back when the last of them is released: kept (up to 32 MB of blocks in all) for
// the next scope that fits in it, otherwise returned to the system. Anything that does not fit,
// and everything allocated outside a scope, comes from the heap.
//
// Any thread may build and release tables: a scope serves the allocations of the thread that
// opened it, and a piece may be released by any thread. The bookkeeping of the blocks is
// guarded by a lock; a thread allocating outside a scope meets no lock, and a release meets
// one only while some block is held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

namespace virelda {

// The heap policy of the run: freed tables and work vectors stay in the heap for reuse instead
// of going back to the system. Called once, before the first table.
void keepFreedMemory();

namespace detail {

// Tables smaller than this are allocated row by row from the heap.
inline constexpr std::size_t kTableBlockMinimum = std::size_t{4} << 20;

// The work of a task run beside others (a table, work vectors) comes from a block of its own,
// given back when the work is freed, once it is at least this large; smaller work stays in the
// heap, where what a thread keeps of it for reuse is of no account.
inline constexpr std::size_t kTaskBlockMinimum = std::size_t{1} << 20;

// Every piece of a block starts on this boundary, as the heap aligns its blocks.
inline constexpr std::size_t kPieceAlignment = 16;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a poisoned gap follows every piece, so that running off the end of a
// row is caught as it is in a row of its own.
inline constexpr std::size_t kPieceGap = 64;
#else
inline constexpr std::size_t kPieceGap = 0;
#endif

void* tableAllocate(std::size_t bytes);
// The same, telling whether the memory is known to hold zero bytes: a piece of a block, which the
// system gave zero-filled and no piece had before. A table whose elements start at 0 need not
// write them there, and its pages are then first written by whoever fills the table (the tasks
// of a phase run side by side, each on its own part), not all by the thread that made it.
void* tableAllocate(std::size_t bytes, bool& zeroed);
void tableDeallocate(void* p, std::size_t bytes) noexcept;
// An element i of a table of n elements asked for (only the test builds check): ends the program
// with a message.
[[noreturn]] void tableIndexOutOfRange(std::size_t i, std::size_t n);
// Blocks taken from the system and not yet given back (for tests).
std::size_t tableBlocksHeld();

class TableBlockScope {
public:
    // Opens a block of `bytes` for the allocations made until the scope ends, unless `bytes` is
    // below `minimum`, a scope is already open, or the system has no such block to give.
    explicit TableBlockScope(std::size_t bytes, std::size_t minimum = kTableBlockMinimum);
    ~TableBlockScope();
    TableBlockScope(const TableBlockScope&) = delete;
    TableBlockScope& operator=(const TableBlockScope&) = delete;
    bool active() const { return block_ != nullptr; }

private:
    void* block_ = nullptr;
};

// Bytes that `count` pieces of `size` bytes take in a block, each placed as the block hands
// pieces out; sums and products of them. All saturate instead of overflowing.
inline constexpr std::size_t kBlockBytesMax = static_cast<std::size_t>(-1) / 4;
inline std::size_t blockTimes(std::size_t count, std::size_t size) {
    return size != 0 && count > kBlockBytesMax / size ? kBlockBytesMax : count * size;
}
inline std::size_t blockSum(std::size_t a, std::size_t b) {
    return a > kBlockBytesMax - std::min(b, kBlockBytesMax) ? kBlockBytesMax : a + b;
}
// One piece of `count` elements of `size` bytes, as a block is sized for it: its bytes plus
// kPieceReserve. The reserve holds the piece's rounding to the alignment and its gap, and it is
// also what a heap allocation weighs in the decision to give a table a block: a table of many
// small rows (25,000 rows of three numbers) costs the heap, row by row, about what a large
// table costs in page faults, and builds and releases twice as fast in a block. What the
// reserve leaves unused at the end of a block is never written, so it takes no memory.
inline constexpr std::size_t kPieceReserve = 128;
static_assert(kPieceReserve >= kPieceAlignment + kPieceGap);
inline std::size_t blockPiece(std::size_t count, std::size_t size) {
    return blockSum(blockTimes(count, size), kPieceReserve);
}
inline std::size_t extent(long first, long last) { return last >= first ? static_cast<std::size_t>(last - first) + 1 : 0; }

}  // namespace detail
}  // namespace virelda

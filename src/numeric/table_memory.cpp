#include "numeric/table_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace virelda::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the gaps between pieces, and every piece once released, are poisoned.
void poison(const void* p, std::size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(const void* p, std::size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
#endif

struct Block {
    std::uintptr_t base;
    std::size_t size;
    std::size_t used = 0;  // bytes handed out so far (pieces only grow towards the end)
    std::size_t live = 0;  // pieces not yet released
    bool open = true;      // its scope still hands out pieces
    bool reused = false;   // a block given back earlier: its bytes hold what its tables left
    std::size_t mapped = size;  // the whole mapping: a kept block may be larger than asked for
};

// The blocks held, in the order of their addresses, guarded by blockMutex; blocksHeld counts
// them for the release of a piece, which need not look for a block while none is held. Every
// thread opens scopes of its own: the block that hands out pieces to a thread is its own.
// (Whether a piece lies in a block is settled when it is allocated, and its release comes after
// that in every thread's view, so the count read without the lock cannot be 0 while the
// piece's block is held.)
std::vector<Block*> blocks;
std::mutex blockMutex;
std::atomic<std::size_t> blocksHeld{0};
thread_local Block* openBlock = nullptr;

Block* blockHolding(std::uintptr_t p) {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), p,
                               [](std::uintptr_t q, const Block* b) { return q < b->base; });
    if (it == blocks.begin()) return nullptr;
    Block* b = *(it - 1);
    return p - b->base < b->size ? b : nullptr;
}

// Blocks given back are kept, up to kKeptMost bytes in all, for the next scopes that fit in
// them: the run makes tables of the same sizes phase after phase and array after array, and a
// block the system maps afresh costs a page fault and the clearing of every page as it is first
// written, where a kept one only has its tables' elements set to 0 again. Guarded by blockMutex.
struct KeptBlock {
    std::uintptr_t base;
    std::size_t size;
};
constexpr std::size_t kKeptMost = std::size_t{32} << 20;
std::vector<KeptBlock> kept;
std::size_t keptBytes = 0;

void unmap(std::uintptr_t base, std::size_t size) {
    unpoison(reinterpret_cast<void*>(base), size);
    ::munmap(reinterpret_cast<void*>(base), size);
}

// Called with blockMutex held.
void giveBack(Block* b) {
    blocks.erase(std::find(blocks.begin(), blocks.end(), b));
    blocksHeld.store(blocks.size(), std::memory_order_release);
    bool keep = keptBytes + b->mapped <= kKeptMost;
    if (keep) {
        try {
            kept.push_back({b->base, b->mapped});
            keptBytes += b->mapped;
            poison(reinterpret_cast<void*>(b->base), b->mapped);
        } catch (const std::bad_alloc&) {
            keep = false;
        }
    }
    if (!keep) unmap(b->base, b->mapped);
    delete b;
}

// Adds b to the blocks held. Called with blockMutex held.
void hold(Block* b) {
    blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), b,
                                   [](const Block* x, const Block* y) { return x->base < y->base; }),
                  b);
    blocksHeld.store(blocks.size(), std::memory_order_release);
}

// The smallest kept block of at least `size` bytes, taken out of the kept ones; when none is that
// large, every kept block goes back to the system (the tables to come are of the new size, not
// theirs) and the result is false. Called with blockMutex held.
bool takeKept(std::size_t size, KeptBlock& block) {
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->size >= size && (best == kept.end() || it->size < best->size)) best = it;
    if (best == kept.end()) {
        for (const KeptBlock& k : kept) unmap(k.base, k.size);
        kept.clear();
        keptBytes = 0;
        return false;
    }
    block = *best;
    kept.erase(best);
    keptBytes -= block.size;
    return true;
}

}  // namespace

void* tableAllocate(std::size_t bytes) {
    bool zeroed = false;
    return tableAllocate(bytes, zeroed);
}

void* tableAllocate(std::size_t bytes, bool& zeroed) {
    zeroed = false;
    if (Block* b = openBlock; b != nullptr && bytes != 0) {
        const std::size_t at = (b->used + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
        if (at <= b->size && bytes <= b->size - at) {
            b->used = std::min(b->size, at + bytes + kPieceGap);
            {
                std::lock_guard lock(blockMutex);
                ++b->live;
            }
            void* p = reinterpret_cast<void*>(b->base + at);
            unpoison(p, bytes);
            zeroed = !b->reused;  // a fresh block's bytes are handed out once, as the system mapped them
            return p;
        }
    }
    return ::operator new(bytes);
}

void tableDeallocate(void* p, std::size_t bytes) noexcept {
    if (blocksHeld.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(blockMutex);
        if (Block* b = blockHolding(reinterpret_cast<std::uintptr_t>(p))) {
            poison(p, bytes);
            if (--b->live == 0 && !b->open) giveBack(b);
            return;
        }
    }
    ::operator delete(p);
}

void tableIndexOutOfRange(std::size_t i, std::size_t n) {
    std::fprintf(stderr, "virelda: element %zu of a table of %zu asked for\n", i, n);
    std::abort();
}

std::size_t tableBlocksHeld() { return blocksHeld.load(std::memory_order_acquire); }

TableBlockScope::TableBlockScope(std::size_t bytes, std::size_t minimum) {
    if (openBlock != nullptr || bytes < minimum || bytes == 0 || bytes > kBlockBytesMax) return;
    const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    {
        std::lock_guard lock(blockMutex);
        KeptBlock k;
        if (takeKept(size, k)) {
            Block* b = nullptr;
            try {
                b = new Block{k.base, size};  // it hands out no more than a fresh block would
                b->reused = true;
                b->mapped = k.size;
                hold(b);
            } catch (const std::bad_alloc&) {
                delete b;
                unmap(k.base, k.size);
                return;
            }
            openBlock = b;
            block_ = b;
            return;
        }
    }
    // Mapped with room to start on a 2 MB boundary; what lies outside the block is unmapped
    // again. A block the system cannot give leaves the table to the heap.
    const std::size_t mapped = size + kHugePage;
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t base = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (base > start) ::munmap(m, base - start);
    if (start + mapped > base + size) ::munmap(reinterpret_cast<void*>(base + size), start + mapped - base - size);
    // 2 MB pages where the system offers them on request; elsewhere the call fails harmlessly.
    ::madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);
    poison(reinterpret_cast<void*>(base), size);

    Block* b = nullptr;
    try {
        b = new Block{base, size};
        std::lock_guard lock(blockMutex);
        hold(b);
    } catch (const std::bad_alloc&) {
        delete b;
        unpoison(reinterpret_cast<void*>(base), size);
        ::munmap(reinterpret_cast<void*>(base), size);
        return;
    }
    openBlock = b;
    block_ = b;
}

TableBlockScope::~TableBlockScope() {
    if (block_ == nullptr) return;
    openBlock = nullptr;
    Block* b = static_cast<Block*>(block_);
    std::lock_guard lock(blockMutex);
    b->open = false;
    if (b->live == 0) giveBack(b);
}

}  // namespace virelda::detail

namespace virelda {

// The run's large tables and work vectors (hundreds of kilobytes each) are freed and allocated
// again phase after phase, and array after array in the lowess step. By default the C library
// hands such blocks back to the system on release and asks for fresh ones the next time, each
// page of which costs a page fault when first written. Served from the heap and kept there,
// they are reused instead; the peak memory stays the same.
void keepFreedMemory() {
    constexpr int kLargestHeapBlock = 32 << 20;  // larger blocks still come straight from the system
    constexpr int kKeptAtTop = 1 << 30;          // free memory kept at the top of the heap
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

}  // namespace virelda

// Executive pools. Every live block is in one table with its tag, size, pool type and sequence
// number, so that leaks can be reported by tag and a bad free is caught at once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;

constexpr size_t kAlignment = 16;
constexpr size_t kGuardBytes = 16;  // after every block, checked when it is freed
constexpr UCHAR kFreshFill = 0xCD;  // new blocks: code that needs zeroed memory shows itself
constexpr UCHAR kGuardFill = 0xFD;
constexpr UCHAR kFreedFill = 0xDD;  // freed blocks, before they go back to the heap
constexpr size_t kForgetFreedAfter = 1u << 16;

struct Block {
    ULONG tag;
    size_t size;
    POOL_TYPE type;
    ULONG sequence;
};

struct TagTotals {
    size_t blocks = 0;
    size_t bytes = 0;
};

// The addresses of the last kForgetFreedAfter frees, to tell a double free apart. A ring made
// once: a free allocates nothing, so a run that frees what it allocated leaves the heap as it
// found it (a leak checker that counts allocations sees no growth). calloc hands a block this
// large over as untouched zero pages, so a short run pays only for the slots it fills.
class FreedRing {
public:
    FreedRing() : m_slots(static_cast<const void**>(std::calloc(kForgetFreedAfter, sizeof(void*)))) {
        if (m_slots == nullptr) {
            throw std::bad_alloc();
        }
    }
    FreedRing(const FreedRing&) = delete;
    FreedRing& operator=(const FreedRing&) = delete;
    ~FreedRing() { std::free(m_slots); }
    void Add(const void* p) {
        m_slots[m_next] = p;
        m_next = (m_next + 1) % kForgetFreedAfter;
    }
    // Only on the way to a bug check: a scan is cheap enough there.
    bool Holds(const void* p) const {
        return std::find(m_slots, m_slots + kForgetFreedAfter, p) != m_slots + kForgetFreedAfter;
    }

private:
    const void** m_slots;
    size_t m_next = 0;
};

struct Pools {
    std::mutex lock;
    std::unordered_map<const void*, Block> live;
    std::unordered_map<ULONG, TagTotals> byTag;  // the live blocks' totals per tag
    FreedRing freed;
    ULONG sequence = 0;
};

Pools& ThePools() {
    static Pools* pools = new Pools;  // outlives every static destructor that may free a block
    return *pools;
}

bool IsPaged(POOL_TYPE type) {
    return (type & 1) != 0;
}

bool GuardIntact(const UCHAR* p, size_t size) {
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (p[size + i] != kGuardFill) {
            return false;
        }
    }
    return true;
}

void Free(PVOID p, ULONG tag, bool checkTag) {
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(p);
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(BAD_POOL_CALLER, 0x0B, irql, address, 0, "pool freed above DISPATCH_LEVEL");
    }
    if (p == nullptr) {
        BugCheck(BAD_POOL_CALLER, 0x46, 0, 0, 0, "ExFreePool of a null pointer");
    }
    Pools& pools = ThePools();
    std::unique_lock lock(pools.lock);
    auto it = pools.live.find(p);
    if (it == pools.live.end()) {
        // Not live: an address among the recent frees was freed twice.
        const bool twice = pools.freed.Holds(p);
        lock.unlock();
        BugCheck(
            BAD_POOL_CALLER, twice ? 0x07 : 0x46, address, 0, 0,
            twice ? "pool block freed twice" : "ExFreePool of a pointer that is not a pool block");
    }
    const Block block = it->second;
    if (checkTag && tag != 0 && tag != block.tag) {
        lock.unlock();
        const std::string reason = "ExFreePoolWithTag with tag \"" + HxTagText(tag) +
                                   "\" on a block tagged \"" + HxTagText(block.tag) + "\"";
        BugCheck(BAD_POOL_CALLER, 0x0A, address, block.tag, tag, reason.c_str());
    }
    if (IsPaged(block.type) && irql >= DISPATCH_LEVEL) {
        lock.unlock();
        BugCheck(BAD_POOL_CALLER, 0x0B, irql, address, block.tag,
                 "paged pool freed at DISPATCH_LEVEL");
    }
    auto* bytes = static_cast<UCHAR*>(p);
    if (!GuardIntact(bytes, block.size)) {
        lock.unlock();
        const std::string reason =
            "pool block tagged \"" + HxTagText(block.tag) + "\" written past its end";
        BugCheck(BAD_POOL_HEADER, 0x20, address, block.size, block.tag, reason.c_str());
    }
    lock.unlock();
    hx::kernel::CheckFreedMemory(p, block.size);
    hx::kernel::CheckFreedMapping(p, block.size);
    lock.lock();
    pools.live.erase(p);
    TagTotals& totals = pools.byTag[block.tag];
    --totals.blocks;
    totals.bytes -= block.size;
    pools.freed.Add(p);
    lock.unlock();
    std::memset(bytes, kFreedFill, block.size + kGuardBytes);
    ::operator delete (p, std::align_val_t{kAlignment});
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    const KIRQL irql = KeGetCurrentIrql();
    if (IsPaged(PoolType) && irql >= DISPATCH_LEVEL) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x01, irql, PoolType, NumberOfBytes,
                 "paged pool allocated at DISPATCH_LEVEL or above");
    }
    if (irql > DISPATCH_LEVEL) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x02, irql, PoolType, NumberOfBytes,
                 "non-paged pool allocated above DISPATCH_LEVEL");
    }
    if (PoolType != NonPagedPoolMustSucceed && hx::kernel::PoolShouldFail(Tag)) {
        return nullptr;
    }
    if (NumberOfBytes > SIZE_T(-1) / 2) {
        return nullptr;
    }
    auto* p = static_cast<UCHAR*>(
        ::operator new (NumberOfBytes + kGuardBytes, std::align_val_t{kAlignment}, std::nothrow));
    if (p == nullptr) {
        return nullptr;
    }
    std::memset(p, kFreshFill, NumberOfBytes);
    std::memset(p + NumberOfBytes, kGuardFill, kGuardBytes);
    Pools& pools = ThePools();
    std::lock_guard guard(pools.lock);
    pools.live[p] = Block{Tag, NumberOfBytes, PoolType, ++pools.sequence};
    TagTotals& totals = pools.byTag[Tag];
    ++totals.blocks;
    totals.bytes += NumberOfBytes;
    return p;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, HX_TAG("None"));
}

void ExFreePool(PVOID P) {
    Free(P, 0, false);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) {
    Free(P, Tag, true);
}

std::vector<HxPoolTagUsage> HxPoolOutstanding(ULONG sinceMark) {
    std::vector<HxPoolTagUsage> usage;
    Pools& pools = ThePools();
    std::lock_guard guard(pools.lock);
    if (sinceMark == 0) {
        // Everything live: the running totals.
        for (const auto& [tag, totals] : pools.byTag) {
            if (totals.blocks != 0) {
                usage.push_back(HxPoolTagUsage{tag, totals.blocks, totals.bytes});
            }
        }
    } else {
        std::unordered_map<ULONG, size_t> at;  // tag -> index in usage
        for (const auto& [p, block] : pools.live) {
            if (block.sequence <= sinceMark) {
                continue;
            }
            const auto [it, added] = at.emplace(block.tag, usage.size());
            if (added) {
                usage.push_back(HxPoolTagUsage{block.tag, 1, block.size});
            } else {
                ++usage[it->second].Blocks;
                usage[it->second].Bytes += block.size;
            }
        }
    }
    std::sort(usage.begin(), usage.end(),
              [](const HxPoolTagUsage& a, const HxPoolTagUsage& b) { return a.Tag < b.Tag; });
    return usage;
}

ULONG HxPoolMark() {
    Pools& pools = ThePools();
    std::lock_guard guard(pools.lock);
    return pools.sequence;
}

size_t HxPoolBytesByTag(ULONG Tag) {
    Pools& pools = ThePools();
    std::lock_guard guard(pools.lock);
    const auto it = pools.byTag.find(Tag);
    return it == pools.byTag.end() ? 0 : it->second.bytes;
}

size_t HxPoolBlocksByTag(ULONG Tag) {
    Pools& pools = ThePools();
    std::lock_guard guard(pools.lock);
    const auto it = pools.byTag.find(Tag);
    return it == pools.byTag.end() ? 0 : it->second.blocks;
}

std::string HxTagText(ULONG Tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((Tag >> (8 * i)) & 0xFF);
        text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

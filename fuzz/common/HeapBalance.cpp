// Linked into every fuzz target in front of its entry point (-Wl,--wrap): an input must leave
// the heap as it found it. libFuzzer runs an input that allocated more than it freed a second
// time and, when that run keeps memory too, takes a full leak check; after a thousand of those it
// turns its leak detection off for the rest of the run. A target that keeps memory in global
// state per input thus loses the leak check without failing, so here each input that keeps
// memory on its second run is told, and the run ends once ten have and they are more than one
// input in twenty: a cache a new path fills once, a thread's first wait or a worker thread that
// ends just after its input are now and then; input after input keeping memory is not.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Every thread's blocks while an input runs, as libFuzzer counts them.
std::atomic<size_t> g_mallocs{0};
std::atomic<size_t> g_frees{0};

void OnMalloc(const volatile void*, size_t) { g_mallocs.fetch_add(1, std::memory_order_relaxed); }
void OnFree(const volatile void*) { g_frees.fetch_add(1, std::memory_order_relaxed); }

const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

// The last input that kept memory, so that its second run is known for one.
std::vector<uint8_t>* g_keptBy = nullptr;
constexpr size_t kNowAndThen = 9;
size_t g_kept = 0;
size_t g_inputs = 0;

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t mallocs = g_mallocs.load(std::memory_order_relaxed);
    const size_t frees = g_frees.load(std::memory_order_relaxed);
    const int result = __real_LLVMFuzzerTestOneInput(data, size);
    ++g_inputs;
    const size_t madeNow = g_mallocs.load(std::memory_order_relaxed) - mallocs;
    const size_t freedNow = g_frees.load(std::memory_order_relaxed) - frees;
    if (!g_hooked) {
        return result;
    }
    // What follows allocates only for an input that kept memory already.
    if (madeNow <= freedNow) {
        if (g_keptBy) {
            g_keptBy->clear();
        }
        return result;
    }
    const bool again = g_keptBy && g_keptBy->size() == size &&
                       (size == 0 || std::memcmp(g_keptBy->data(), data, size) == 0);
    if (again) {
        std::fprintf(stderr,
                     "an input of %zu byte(s) kept memory on each of two runs: %zu block(s) "
                     "allocated, %zu freed (-trace_malloc=2 shows where)\n",
                     size, madeNow, freedNow);
        if (++g_kept > kNowAndThen && g_kept * 20 > g_inputs) {
            std::fprintf(stderr,
                         "%zu of %zu inputs kept memory: the target keeps memory per input\n",
                         g_kept, g_inputs);
            std::abort();
        }
    }
    if (!g_keptBy) {
        g_keptBy = new std::vector<uint8_t>();
    }
    g_keptBy->assign(data, data + size);
    return result;
}

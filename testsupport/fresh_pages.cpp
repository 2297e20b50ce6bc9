// Linked into every test executable. Under the sanitizers' allocators a
// large block is a mapping of its own, made when it is allocated and
// removed once it leaves the quarantine, so each image a test or the
// library allocates starts on pages never touched. On the virtual machines
// the tests run on, the first touch of each 4 KiB page is a fault costing
// 10 to 15 us: the largest part of the sanitizer tests' system time. A
// malloc hook has the kernel back a large block with huge pages where it
// gives them on request (one fault for 2 MiB), and fill the page tables of
// a middle-sized one in one call (about half the cost a page). Neither
// changes a byte the test sees or what the sanitizers check.
// Without a sanitizer runtime (the product's allocator reuses its blocks)
// the hook's entry point is absent and nothing is installed.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Blocks this large are mappings of their own in every sanitizer allocator
// (their pools end at 128 KiB).
constexpr size_t kOwnMapping = size_t{256} << 10;
// Filled up to this size only: a larger block may be meant to be touched
// in part (a reader's bounded buffer), and tests measure peak memory.
constexpr size_t kFillLimit = size_t{16} << 20;

void Advise(uintptr_t begin, uintptr_t end, uintptr_t unit, int advice) {
  begin = (begin + unit - 1) & ~(unit - 1);
  end &= ~(unit - 1);
  // A refusal (an older kernel, huge pages off) leaves the block as it was.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

void OnMalloc(const volatile void* p, size_t n) {
  if (n < kOwnMapping) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  if (n >= kHugePage) Advise(begin, begin + n, kHugePage, MADV_HUGEPAGE);
  if (n <= kFillLimit) Advise(begin, begin + n, kPage, MADV_POPULATE_WRITE);
}

// The runtime installs no hook without both: a null free hook would leave
// the malloc hook out without a word.
void OnFree(const volatile void*) {}

struct Install {
  Install() {
    if (__sanitizer_install_malloc_and_free_hooks != nullptr)
      (void)__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  }
} install;

}  // namespace

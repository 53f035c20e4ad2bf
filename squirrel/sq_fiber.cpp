// Same-thread coroutines on ucontext: each fiber owns an mmap'd stack with an
// inaccessible guard page below it; finished fibers give their stacks to a
// small per-thread pool so starting the next one costs no system call.
#include "squirrel/sq_fiber.h"

#include "squirrel/sq_vm.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SQ_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_FIBER_ASAN 1
#endif
#endif
#ifdef SQ_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sq {

namespace {

constexpr size_t POOL_MAX = 16;             // stacks kept per thread
constexpr size_t KEEP_RESIDENT = 64u << 10;  // top of a pooled stack left mapped in

size_t page_bytes() {
  static const size_t p = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? (size_t)v : (size_t)4096;
  }();
  return p;
}

size_t usable_bytes() {
  size_t pg = page_bytes();
  return (FIBER_STACK_BYTES + pg - 1) / pg * pg;
}

// One mapping: the guard page, then the usable stack growing down from top().
struct Stack {
  char* map = nullptr;
  size_t map_bytes = 0;
  char* bottom() const { return map + page_bytes(); }
  char* top() const { return map + map_bytes; }
};

struct Pool {
  std::vector<Stack> free;
  ~Pool() {
    for (Stack& s : free) munmap(s.map, s.map_bytes);
  }
};
thread_local Pool t_pool;

bool take_stack(Stack& out) {
  if (!t_pool.free.empty()) {
    out = t_pool.free.back();
    t_pool.free.pop_back();
    return true;
  }
  size_t bytes = usable_bytes() + page_bytes();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return false;
  if (mprotect(p, page_bytes(), PROT_NONE) != 0) {
    munmap(p, bytes);
    return false;
  }
  out.map = static_cast<char*>(p);
  out.map_bytes = bytes;
  return true;
}

// `low` is the deepest point the body was seen at: a stack that went deep
// gives those pages back before it waits in the pool.
void give_stack(const Stack& s, char* low) {
  if (t_pool.free.size() >= POOL_MAX) {
    munmap(s.map, s.map_bytes);
    return;
  }
  char* keep_from = s.top() - KEEP_RESIDENT;
  if (low && low < keep_from) madvise(s.bottom(), (size_t)(keep_from - s.bottom()), MADV_DONTNEED);
  t_pool.free.push_back(s);
}

}  // namespace

struct Fiber {
  ucontext_t ctx;     // the body's registers while it is away
  ucontext_t caller;  // the resumer's registers while the body runs
  Stack stack;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
  StackMark mark;   // the body's recursion guard while it is away
  StackMark outer;  // the resumer's while the body runs
#ifdef SQ_FIBER_ASAN
  // The sanitizer tracks which stack is live: each switch names the stack it
  // goes to, and the body learns the resumer's stack when it is entered.
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  void* body_fake = nullptr;
#endif
};

namespace {

void trampoline(unsigned lo, unsigned hi) {
  Fiber* f = reinterpret_cast<Fiber*>(((uintptr_t)hi << 32) | (uintptr_t)lo);
#ifdef SQ_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &f->caller_bottom, &f->caller_size);
#endif
  f->entry(f->arg);
  // Entries end with fiber_finish; there is no context to return to.
  std::abort();
}

}  // namespace

Fiber* fiber_create(void (*entry)(void*), void* arg) {
  Stack s;
  if (!take_stack(s)) return nullptr;
  Fiber* f = new Fiber();
  f->stack = s;
  f->entry = entry;
  f->arg = arg;
  f->mark.base = s.top();
  f->mark.low = s.top();
  if (getcontext(&f->ctx) != 0) {
    give_stack(s, nullptr);
    delete f;
    return nullptr;
  }
  f->ctx.uc_stack.ss_sp = s.bottom();
  f->ctx.uc_stack.ss_size = usable_bytes();
  f->ctx.uc_link = nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->ctx, reinterpret_cast<void (*)()>(trampoline), 2, (unsigned)(p & 0xFFFFFFFFu),
              (unsigned)(p >> 32));
  return f;
}

void fiber_destroy(Fiber* f) {
  if (!f) return;
  give_stack(f->stack, f->mark.low);
  delete f;
}

void fiber_enter(Fiber* f) {
  StackMark& m = current_stack_mark();
  f->outer = m;
  m = f->mark;
#ifdef SQ_FIBER_ASAN
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, f->stack.bottom(), usable_bytes());
#endif
  swapcontext(&f->caller, &f->ctx);
#ifdef SQ_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  StackMark& back = current_stack_mark();
  f->mark = back;
  back = f->outer;
}

void fiber_leave(Fiber* f) {
#ifdef SQ_FIBER_ASAN
  __sanitizer_start_switch_fiber(&f->body_fake, f->caller_bottom, f->caller_size);
#endif
  swapcontext(&f->ctx, &f->caller);
#ifdef SQ_FIBER_ASAN
  __sanitizer_finish_switch_fiber(f->body_fake, &f->caller_bottom, &f->caller_size);
#endif
}

void fiber_finish(Fiber* f) {
#ifdef SQ_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, f->caller_bottom, f->caller_size);
#endif
  setcontext(&f->caller);
  std::abort();
}

size_t fiber_stack_bytes() { return usable_bytes(); }
size_t fiber_pooled_stacks() { return t_pool.free.size(); }

}  // namespace sq

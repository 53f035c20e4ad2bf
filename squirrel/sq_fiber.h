// Same-thread coroutines: a body runs on a stack of its own and control moves
// between it and whoever entered it by explicit switches, never by threads.
// Internal to the library.
#pragma once

#include <cstddef>

namespace sq {

// The native-recursion guard of the running stack: check_native_stack
// measures from `base` and keeps the deepest point reached in `low`. Each
// stack (the thread's own, every fiber's) has its own mark; switches swap it.
struct StackMark {
  char* base = nullptr;
  char* low = nullptr;
};
StackMark& current_stack_mark();  // sq_vm.cpp

struct Fiber;

// A fiber that will run entry(arg) the first time it is entered, on a stack
// from the pool; null when no stack can be mapped. entry must never return:
// it ends with fiber_finish.
Fiber* fiber_create(void (*entry)(void*), void* arg);
// Returns the stack to the pool. The body must have finished or never have
// started: nothing of it may still live on the stack.
void fiber_destroy(Fiber* f);
// Resumer side: runs the body until it leaves or finishes.
void fiber_enter(Fiber* f);
// Body side: hands control back to the resumer; returns at the next enter.
void fiber_leave(Fiber* f);
// Body side, last: hands control back for good. Every object the body made
// on its stack must be gone by then (nothing there is ever unwound).
[[noreturn]] void fiber_finish(Fiber* f);

// Usable bytes of one fiber stack (a guard page lies below them).
size_t fiber_stack_bytes();
// Stacks kept for reuse by this thread.
size_t fiber_pooled_stacks();

}  // namespace sq

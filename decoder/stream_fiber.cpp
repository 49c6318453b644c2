/*
 * Runs a function on a second stack within the calling thread. Each platform branch of impl offers
 * the same steps: make() gets the stack, to_body() and to_caller() switch, release() gives the
 * stack back, and entry() is the bottom frame, which calls run(). resume() makes the stack at its
 * first call and switches in, suspend() switches out, and an exception of the body travels back in
 * error.
 */
#include "stream_fiber.h"

#include <exception>
#include <utility>

#if defined(__EMSCRIPTEN__)
#include <emscripten/fiber.h>

#include <cstdlib>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define STREAM_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STREAM_FIBER_ASAN 1
#endif
#endif
#ifdef STREAM_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

struct stream_fiber::impl {
    std::function<void()> body;
    size_t stack_size = 0;
    // failed is never cleared, so a fiber whose stack could not be had keeps answering false.
    bool started = false, ended = false, running = false, failed = false;
    std::exception_ptr error;  // what the body threw, thrown again by resume

    // The body, and the switch back to the caller at its end.
    void run()
    {
        // Unwinding cannot cross to the caller's frames, which lie on another stack, so nothing
        // may be thrown past this point.
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
    }

#if defined(__EMSCRIPTEN__)
    emscripten_fiber_t caller{}, self{};
    void *c_stack = nullptr, *caller_unwind = nullptr, *self_unwind = nullptr;
    // Asyncify keeps the calls of a stack that is switched away from here.
    static constexpr size_t UNWIND_BYTES = 1 << 16;

    static void entry(void *arg)
    {
        impl *f = static_cast<impl *>(arg);
        f->run();
        emscripten_fiber_swap(&f->self, &f->caller);
    }
    bool make()
    {
        // aligned_alloc wants a multiple of the alignment: 100 bytes become 112.
        c_stack = std::aligned_alloc(16, (stack_size + 15) / 16 * 16);
        caller_unwind = std::malloc(UNWIND_BYTES);
        self_unwind = std::malloc(UNWIND_BYTES);
        if (!c_stack || !caller_unwind || !self_unwind) return false;
        emscripten_fiber_init(&self, entry, this, c_stack, stack_size, self_unwind, UNWIND_BYTES);
        return true;
    }
    void to_body()
    {
        // Taken anew at each switch, so that the way back leads to the latest resume().
        emscripten_fiber_init_from_current_context(&caller, caller_unwind, UNWIND_BYTES);
        emscripten_fiber_swap(&caller, &self);
    }
    void to_caller() { emscripten_fiber_swap(&self, &caller); }
    void release()
    {
        std::free(c_stack);
        std::free(caller_unwind);
        std::free(self_unwind);
    }
#elif defined(_WIN32)
    LPVOID self = nullptr, caller = nullptr;

    static VOID CALLBACK entry(LPVOID arg)
    {
        impl *f = static_cast<impl *>(arg);
        f->run();
        // A fiber's function never returns (that would end the thread).
        for (;;) SwitchToFiber(f->caller);
    }
    bool make()
    {
        // The stack reserved, its pages committed as they are reached.
        self = CreateFiberEx(64 * 1024, stack_size, FIBER_FLAG_FLOAT_SWITCH, entry, this);
        return self != nullptr;
    }
#if defined(__GNUC__) && !defined(__clang__)
// (GetCurrentFiber reads the thread's block at an offset of gs, which gcc
// takes for an array of no elements.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    void to_body()
    {
        // A thread switches fibers only as a fiber itself, for the time of
        // the switch.
        const bool converted = !IsThreadAFiber();
        caller = converted ? ConvertThreadToFiber(nullptr) : GetCurrentFiber();
        if (caller == nullptr) {
            failed = true;
            return;
        }
        SwitchToFiber(self);
        // Only a conversion made here is undone; a caller that was a fiber before stays one.
        if (converted) ConvertFiberToThread();
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void to_caller() { SwitchToFiber(caller); }
    void release()
    {
        if (self) DeleteFiber(self);
    }
#else
    ucontext_t self{}, caller{};
    void *mapped = nullptr;
    size_t mapped_size = 0;
#ifdef STREAM_FIBER_ASAN
    void *caller_fake = nullptr, *self_fake = nullptr;
    // Learned again each time the body is entered, as resume() may come from another stack.
    const void *caller_bottom = nullptr;
    size_t caller_size = 0;
#endif

    static void entry(unsigned high, unsigned low)
    {
        impl *f = reinterpret_cast<impl *>((static_cast<unsigned long long>(high) << 32) | low);
#ifdef STREAM_FIBER_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &f->caller_bottom, &f->caller_size);
#endif
        f->run();
#ifdef STREAM_FIBER_ASAN
        // This stack is left for good.
        __sanitizer_start_switch_fiber(nullptr, f->caller_bottom, f->caller_size);
#endif
        // This stack is not entered again, so its context is not saved; with uc_link null,
        // returning from entry would end the thread.
        setcontext(&f->caller);
    }
    bool make()
    {
        // The stack with a page below it that faults, not memory of
        // someone else's, where it would overflow.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, plus the guard: 10000 bytes with pages of 4096 give 12288 +
        // 4096 = 16384.
        mapped_size = (stack_size + page - 1) / page * page + page;
        mapped = mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            mapped = nullptr;
            return false;
        }
        // The stack grows down, so the guard is the lowest page. On failure the mapping stays in
        // mapped for release().
        if (mprotect(mapped, page, PROT_NONE) != 0 || getcontext(&self) != 0) return false;
        self.uc_stack.ss_sp = static_cast<char *>(mapped) + page;
        self.uc_stack.ss_size = mapped_size - page;
        self.uc_link = nullptr;
        // makecontext passes ints, so the pointer travels in two halves, 0x7F0012345678 as 0x7F00
        // and 0x12345678, joined again in entry.
        const unsigned long long at = reinterpret_cast<unsigned long long>(this);
        makecontext(&self, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned>(at >> 32),
                    static_cast<unsigned>(at & 0xFFFFFFFFu));
        return true;
    }
    void to_body()
    {
#ifdef STREAM_FIBER_ASAN
        __sanitizer_start_switch_fiber(&caller_fake, self.uc_stack.ss_sp, self.uc_stack.ss_size);
#endif
        swapcontext(&caller, &self);
#ifdef STREAM_FIBER_ASAN
        __sanitizer_finish_switch_fiber(caller_fake, nullptr, nullptr);
#endif
    }
    void to_caller()
    {
#ifdef STREAM_FIBER_ASAN
        __sanitizer_start_switch_fiber(&self_fake, caller_bottom, caller_size);
#endif
        swapcontext(&self, &caller);
#ifdef STREAM_FIBER_ASAN
        __sanitizer_finish_switch_fiber(self_fake, &caller_bottom, &caller_size);
#endif
    }
    void release()
    {
        if (mapped) munmap(mapped, mapped_size);
    }
#endif
};

stream_fiber::stream_fiber(std::function<void()> body, size_t stack) : impl_(new impl)
{
    impl_->body = std::move(body);
    impl_->stack_size = stack;
}

// The fiber may never have been resumed, or make() may have failed halfway, so release() must cope
// with null members.
stream_fiber::~stream_fiber() { impl_->release(); }

bool stream_fiber::resume()
{
    impl &f = *impl_;
    // A body that has ended, or that calls resume() on itself, is left alone and the answer is
    // true.
    if (f.ended || f.running || f.failed) return !f.failed;
    if (!f.started) {
        f.started = true;
        if (!f.make()) {
            f.failed = true;
            return false;
        }
    }
    f.running = true;
    f.to_body();
    f.running = false;
    // running is cleared before this throw, and the exchange empties error, so the exception comes
    // out once; a later resume() finds ended set and returns true.
    if (f.error) std::rethrow_exception(std::exchange(f.error, nullptr));
    return !f.failed;
}

void stream_fiber::suspend()
{
    // Outside the body there is no switch to go back from, so the call does nothing.
    if (impl_->running) impl_->to_caller();
}

bool stream_fiber::ended() const { return impl_->ended; }

bool stream_fiber::running() const { return impl_->running; }

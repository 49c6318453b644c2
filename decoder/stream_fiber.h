// A body of code that runs on a stack of its own and can stop in the middle
// (suspend) to be carried on later (resume), in the thread that resumes it:
// what lets the pulling decoder take its sound from blocks that a caller
// pushes in. Ucontext on POSIX systems (with the address sanitizer told of
// each switch), fibers on Windows, and Asyncify's fibers in a WebAssembly
// module linked with -sASYNCIFY; no thread anywhere.
#ifndef DECODER_STREAM_FIBER_H
#define DECODER_STREAM_FIBER_H

#include <cstddef>
#include <functional>
#include <memory>

class stream_fiber {
public:
    // The body does not run yet. `stack` bytes of stack are set aside.
    stream_fiber(std::function<void()> body, size_t stack);
    // The body must have ended (a suspended body's objects would be lost).
    ~stream_fiber();
    stream_fiber(const stream_fiber &) = delete;
    stream_fiber &operator=(const stream_fiber &) = delete;

    // Runs the body, from its start or from where it suspended itself,
    // until it suspends itself again or ends. False if the stack could not
    // be had (the body never runs then).
    bool resume();
    // From inside the body: back to the caller of resume().
    void suspend();
    bool ended() const;
    bool running() const;  // the body is on its stack now (within resume)

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

#endif

// The progress line of a recording read as it comes (a pipe, a sound
// card): on a terminal, redrawn a few times a second in place, the time
// into the recording, the level of the last moments and the program being
// read. Lines of the report erase it first; it is drawn again after them.
#ifndef VOC2TAPE_PROGRESS_H
#define VOC2TAPE_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

#include "sound_format.h"

class live_progress {
public:
    // Draws on `terminal`; nullptr: nothing is drawn, but the time is kept.
    explicit live_progress(FILE *terminal) : terminal_(terminal) {}
    ~live_progress() { erase(); }
    live_progress(const live_progress &) = delete;
    live_progress &operator=(const live_progress &) = delete;

    // A piece of the sound as it is read.
    void heard(const sample_t *frames, size_t n, const sound_format &format);
    // The program being read (its number and name), its bytes so far, or
    // none (0: searching for a header).
    void program(int number, const std::string &name);
    void bytes(long long n) { bytes_ += n; }
    // Takes the line off the terminal (before other lines are printed).
    void erase();
    // Seconds of the recording read so far.
    double seconds() const { return seconds_; }

private:
    void draw();

    FILE *terminal_;
    bool shown_ = false;
    double seconds_ = 0;
    int peak_ = 0;              // of the samples since the line was drawn
    int number_ = 0;
    std::string name_;
    long long bytes_ = 0;
    std::chrono::steady_clock::time_point drawn_{};
};

#endif

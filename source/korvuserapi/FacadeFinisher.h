// The library's finishing thread: started once and kept for the life of the process, it takes
// the rest of every Release that cannot end where it was made, all side by side, so that none
// waits for another. Whoever waits for a finish, here or on an application thread, sleeps on one
// wake-up that the awaited events give (a flush answered, a loop ended, the last facade call
// returned) or until its own deadline; nothing looks again on a timer.
#pragma once

#include <chrono>
#include <cstdint>

class CFacadeRelease;

class CFacadeFinisher {
public:
    using TClock = std::chrono::steady_clock;

    // When an engine starts: starts the thread, and registers what the process's exit and a fork
    // child do with it, so that they are there before a callback needs them. False when the
    // system refuses the thread.
    static bool Start();
    // Takes the rest of a Release, which stays here until it is done.
    static void Take(CFacadeRelease* release);

    // Something that a finish waits for has happened.
    static void Wake();
    // The wake-ups so far: read before looking at what is awaited, then sleep after it.
    static uint64_t Seen();
    // Sleeps until a wake-up later than seen, or until due.
    static void SleepAfter(uint64_t seen, TClock::time_point due);
};

// The library's finishing thread: started once and kept for the life of the process, it takes
// the rest of every Release that cannot end where it was made, all side by side, so that none
// waits for another. It sleeps until an event of a Release it holds wakes it (a flush answered, a
// loop ended, the last facade call returned) or until the next look one of them asked for;
// nothing looks again on a timer, and no other facade's events reach it. Its loop knows the
// process it was started in: in another one (a fork child of code it ran) it ends at once.
#pragma once

class CFacadeRelease;

class CFacadeFinisher {
public:
    // When an engine starts: starts the thread, and registers what the process's exit and a fork
    // child do with it, so that they are there before a callback needs them. False when the
    // system refuses the thread.
    static bool Start();
    // Takes the rest of a Release, which stays here until it is done.
    static void Take(CFacadeRelease* release);
    // An event of a Release that the thread holds has happened.
    static void Wake();
};

#pragma once

namespace plat {

// SIGTERM, SIGINT and SIGHUP, from the moment this is called: each is noted
// instead of ending the process, so that the program ends its own orderly way
// at whatever point of its start or run it looks. Call first thing in main, or
// in a static initialiser of the program. The three are unblocked: one its
// starter blocked and left pending is taken at once.
// With `secondEndsAtOnce`, a second such signal takes its default action (a
// hand at a terminal pressing Ctrl-C again).
void installEndingSignals(bool secondEndsAtOnce = false);

// The first ending signal received; 0 while none came.
int endingSignal();

// A descriptor that becomes readable once an ending signal came and stays so
// (it is never drained): for an event loop to watch. -1 before installation.
int endingSignalFd();

} // namespace plat

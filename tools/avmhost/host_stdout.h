#pragma once
// Standard output of a program that prints its result there: a result the
// stream could not take (a full disk, a reader that has gone) is said at
// the end and fails the run, never taken as written.

// Sends standard output through a stream that keeps the reason of its first
// failed write (the stream itself keeps only that one failed). Buffered as
// before: by lines on a terminal, else in blocks of the file's size. Called
// first in main, before anything is printed.
void HostStdout_Keep();

// At the end of main: flushes standard output and asks whether all it took
// was written, and whether the file reports a failed write on close (asked
// through a copy of the descriptor, so anything printed later still has
// somewhere to go). When not, prints "PROGRAM: cannot write standard
// output: REASON" on standard error and returns 1 for a status of 0; else
// returns status.
int HostStdout_Finish(const char* program, int status);

// The note of a signal that asked the program to stop at its next safe
// point (a processing run notes SIGINT, SIGTERM and SIGHUP instead of
// ending at once).
//
// A signal handler can reach only static storage: the note is one
// volatile sig_atomic_t of the program's. It sits this low so that the
// terminal can see it too: a question waiting for a key when the note is
// taken must not go on waiting.
#pragma once

// Notes sig unless a signal is noted already; safe in a signal handler.
void NoteStopSignal(int sig);
// The signal noted, 0 for none.
int NotedStopSignal();
// Forgets the note.
void ClearStopSignal();

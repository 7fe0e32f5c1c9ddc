#pragma once
// A line of progress on stderr: on a terminal it is rewritten in place, so a
// long run shows one changing line; elsewhere (a pipe, a log file) each line
// stays, so a log keeps them all.

#include <string>

namespace velmora {

// Whether stderr is a terminal, where lines are rewritten.
bool stderr_is_terminal();

// Shows line: on a terminal over the line shown before, which last leaves in
// place (ended by a line break); elsewhere as a line of its own.
void show_status_line(bool tty, const std::string& line, bool last);

// Empties a line rewritten in place on a terminal, so that other messages
// start on a line of their own.
void clear_status_line(bool tty);

// "1:02:03" (hours grow without a day field); negative or NaN durations read "0:00:00".
std::string format_duration(double s);

// Steady-clock seconds.
double progress_clock();

}  // namespace velmora

#pragma once
// Ending the whole job from any rank.

#include <string>

// Prints message on stderr and ends every rank with this status. Whichever rank
// finds a fault calls it, so no rank is left waiting for a message that will
// never come.
[[noreturn]] void abort_job(const std::string& message, int status);

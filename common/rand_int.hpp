#pragma once

namespace velmora {

// Internal to the random unit; exposed so its range can be tested.

struct RandomSource;

// u / (32767 / k + 1) with integer divisions: in [0, k) for k >= 1. The first
// form draws from the process-wide source.
int rand_int(int k);
int rand_int(RandomSource& src, int k);

}  // namespace velmora

#pragma once
// Internal to the random unit; exposed so its range can be tested.

// u / (32767 / k + 1) with integer divisions: in [0, k) for k >= 1.
int rand_int(int k);

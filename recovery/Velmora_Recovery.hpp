#pragma once

namespace velmora {

// Velmora_Recovery: recovers one sparse complex vector x (n unknowns) from the
// m magnitudes y = |F x + w| seen through a known binary pattern F.
// Reads input<id>.txt (recovery layout), writes output<id>.txt; with --format h5,
// input<id>.h5 and output<id>.h5.

}  // namespace velmora

/*
 * Samples the inputs of a solve's channel calls without altering their results. Each wrapper first
 * passes its (y, o, v) triples to the shared recorder, then forwards its arguments unchanged to
 * the real batch function. Without a recorder set, only the forwarding remains.
 */
#include "channel_recorder.hpp"

#include "channel_batch.hpp"

namespace velmora {

ChannelRecorder* channel_recorder = nullptr;

namespace {

void record(double y, std::complex<double> o, double v)
{
    ChannelRecorder* r = channel_recorder;
    // With run = 64 and every = 3, calls 0 to 63 are kept and 64 to 191 skipped; both must be
    // nonzero.
    if (r && r->args.size() < r->cap && (r->seen++ / r->run) % r->every == 0)
        r->args.push_back({y, o, v});
}

}  // namespace

// The names cgamp.cpp calls under solver_recording's definitions.
void channel_batch_recording(std::size_t count, const double* y, const std::complex<double>* o,
                             const double* v, double delta, double vnf, std::complex<double>* g,
                             double* dg)
{
    for (std::size_t k = 0; k < count; ++k)
        record(y[k], o[k], v[k]);
    channel_batch(count, y, o, v, delta, vnf, g, dg);
}

void channel_rows_recording(std::span<const int> rows, const double* y,
                            const std::complex<double>* o, const double* v, double delta,
                            double vnf, std::complex<double>* g, double* dg)
{
    for (const int mu : rows)
        record(y[mu], o[mu], v[mu]);
    channel_rows(rows, y, o, v, delta, vnf, g, dg);
}

}  // namespace velmora

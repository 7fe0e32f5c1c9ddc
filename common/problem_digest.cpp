#include "problem_digest.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <xxhash.h>

namespace {

// Little-endian bytes of a 64-bit pattern, whatever the host's byte order.
std::array<unsigned char, 8> le_bytes(std::uint64_t u)
{
    std::array<unsigned char, 8> b{};
    for (int k = 0; k < 8; ++k)
        b[static_cast<std::size_t>(k)] = static_cast<unsigned char>(u >> (8 * k));
    return b;
}

void add_problem(DigestStream& d, const Problem& pb, Layout layout)
{
    d.add(std::int64_t{layout == Layout::calibration ? 1 : 0});
    d.add(std::int64_t{pb.m});
    d.add(std::int64_t{pb.n});
    d.add(std::int64_t{layout == Layout::calibration ? pb.p : 0});
    d.add(std::int64_t{pb.nnz});
    d.add(pb.s.delta);
    for (const double v : pb.s.p_prms)
        d.add(v);
    d.add(std::int64_t{pb.s.t_max});
    d.add(pb.s.eps);
    d.add(std::int64_t{pb.s.disp});
    d.add(pb.s.damp);
    d.add(pb.s.vnf);
    d.add(std::span<const int>(pb.jc));
    d.add(std::span<const int>(pb.ir));
}

}  // namespace

struct DigestStream::State {
    XXH3_state_t* s = XXH3_createState();
    // Values are staged here and hashed a block at a time: one XXH3 update per
    // value would cost more than the hashing itself.
    std::array<unsigned char, 8 * 512> buf{};
    std::size_t used = 0;

    void put(std::uint64_t u)
    {
        if (used == buf.size())
            flush();
        const auto b = le_bytes(u);
        std::memcpy(buf.data() + used, b.data(), b.size());
        used += b.size();
    }
    void flush()
    {
        XXH3_64bits_update(s, buf.data(), used);
        used = 0;
    }
};

DigestStream::DigestStream() : st(std::make_unique<State>())
{
    XXH3_64bits_reset(st->s);
}

DigestStream::~DigestStream()
{
    XXH3_freeState(st->s);
}

void DigestStream::add(std::int64_t v)
{
    st->put(static_cast<std::uint64_t>(v));
}

void DigestStream::add(double v)
{
    st->put(std::bit_cast<std::uint64_t>(v));
}

void DigestStream::add(std::span<const int> v)
{
    for (const int x : v)
        add(std::int64_t{x});
}

void DigestStream::add(std::span<const double> v)
{
    for (const double x : v)
        add(x);
}

std::uint64_t DigestStream::digest() const
{
    // A copy of the state, so that digest() can be asked for mid-stream.
    XXH3_state_t* s = XXH3_createState();
    XXH3_copyState(s, st->s);
    XXH3_64bits_update(s, st->buf.data(), st->used);
    const std::uint64_t h = XXH3_64bits_digest(s);
    XXH3_freeState(s);
    return h;
}

std::uint64_t problem_digest(const Problem& pb, Layout layout)
{
    DigestStream d;
    add_problem(d, pb, layout);
    return d.digest();
}

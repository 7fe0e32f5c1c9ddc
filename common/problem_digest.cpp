#include "problem_digest.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
// Compiled in, so that the state's layout is this build's own and can be
// saved and restored field by field (see DigestStream::save).
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace velmora {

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
    const auto v = setting_values(pb.s);
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (setting_rules[k].kind == SettingKind::integer)
            d.add(static_cast<std::int64_t>(v[k]));
        else
            d.add(v[k]);
    }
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
    if constexpr (std::endian::native == std::endian::little) {
        // The doubles' own bytes are the fixed form already: hashed in place,
        // hundreds of times faster than staged one value at a time.
        st->flush();
        XXH3_64bits_update(st->s, v.data(), v.size_bytes());
    } else {
        for (const double x : v)
            add(x);
    }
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

namespace {

// The fields of an XXH3 state that change as data is added; the rest is
// fixed by the reset (and extSecret points into each process's own copy of
// the default secret, so it must not travel).
constexpr std::size_t saved_state_bytes =
    sizeof(XXH3_state_t::acc) + sizeof(XXH3_state_t::buffer) + 3 * 8;

}  // namespace

std::vector<unsigned char> DigestStream::save()
{
    st->flush();
    const XXH3_state_t& s = *st->s;
    std::vector<unsigned char> b(saved_state_bytes);
    unsigned char* p = b.data();
    std::memcpy(p, s.acc, sizeof s.acc);
    p += sizeof s.acc;
    std::memcpy(p, s.buffer, sizeof s.buffer);
    p += sizeof s.buffer;
    for (const std::uint64_t u : {std::uint64_t{s.bufferedSize}, std::uint64_t{s.nbStripesSoFar},
                                  std::uint64_t{s.totalLen}}) {
        std::memcpy(p, &u, 8);
        p += 8;
    }
    return b;
}

void DigestStream::restore(std::span<const unsigned char> bytes)
{
    if (bytes.size() != saved_state_bytes)
        throw std::invalid_argument("DigestStream::restore: not a saved state");
    XXH3_64bits_reset(st->s);
    st->used = 0;
    XXH3_state_t& s = *st->s;
    const unsigned char* p = bytes.data();
    std::memcpy(s.acc, p, sizeof s.acc);
    p += sizeof s.acc;
    std::memcpy(s.buffer, p, sizeof s.buffer);
    p += sizeof s.buffer;
    std::uint64_t u[3];
    std::memcpy(u, p, sizeof u);
    if (u[0] > sizeof s.buffer)
        throw std::invalid_argument("DigestStream::restore: not a saved state");
    s.bufferedSize = static_cast<XXH32_hash_t>(u[0]);
    s.nbStripesSoFar = static_cast<std::size_t>(u[1]);
    s.totalLen = u[2];
}

std::uint64_t problem_digest(const Problem& pb, Layout layout)
{
    DigestStream d;
    add_problem(d, pb, layout);
    return d.digest();
}

}  // namespace velmora

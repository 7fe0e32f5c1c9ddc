/*
 * Turns a comma-separated list of names into a bit mask: each piece is looked up and its bit added
 * to a local value, which reaches the caller only once the whole text has been accepted.
 */
#include "learn_names.hpp"

namespace velmora {

namespace {

constexpr std::string_view learn_names = "delta, rho, xv (separated by commas) or all";

unsigned learn_bit(std::string_view name)
{
    if (name == "delta")
        return learn_delta;
    if (name == "rho")
        return learn_rho;
    if (name == "xv")
        return learn_xv;
    if (name == "all")
        return learn_all;
    return 0;
}

}  // namespace

std::string parse_learn(std::string_view text, unsigned& mask)
{
    unsigned bits = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string_view name =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        // Catches an empty text, a leading comma, two in a row and a trailing one: "rho," leaves
        // at = 4, the text's length, where substr still gives an empty piece.
        if (name.empty())
            return "\"" + std::string(text) + "\" has an empty name; give " +
                   std::string(learn_names);
        const unsigned bit = learn_bit(name);
        if (bit == 0)
            return "\"" + std::string(name) + "\" is no parameter that can be learned; give " +
                   std::string(learn_names);
        bits |= bit;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    mask = bits;
    return "";
}

}  // namespace velmora

#pragma once

#include <string>
#include <string_view>

namespace kelvra {

// Unicode upper- and lower-casing for substring tests against ASCII needles: ASCII letters are
// mapped, and so are the few other characters whose case mapping yields ASCII letters (ß, ı, ſ,
// the Latin ligatures; the Kelvin sign, İ). Every other character is kept as it is, which cannot
// change whether an ASCII needle occurs.
std::string upper_for_search(std::string_view text);
std::string lower_for_search(std::string_view text);

bool contains(std::string_view text, std::string_view needle);

}  // namespace kelvra

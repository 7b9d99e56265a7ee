#pragma once
// Compiles one component pattern of a URL pattern: literal text and "*" wildcards only.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "detail/pattern_canon.h"
#include "url_pattern.h"

namespace qov::url::detail {

using Encoder = std::function<CanonResult(std::string_view)>;

// pathname_prefix: in the pathname a "/" right before "*" is the wildcard's prefix and is
// canonicalised apart from the text before it, as the standard's pathname options say.
std::expected<UrlPattern::Component, std::string> compile_component(std::string_view name,
                                                                    std::string_view input,
                                                                    const Encoder& encode,
                                                                    bool pathname_prefix);

// True when the compiled protocol pattern matches one of the special schemes.
bool matches_special_scheme(const UrlPattern::Component& protocol);

}  // namespace qov::url::detail

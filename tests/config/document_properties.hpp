// The editor's properties, checked on any input by the fuzz target and by
// the replay test: text either fails to parse or renders back byte for byte,
// and every edit of a parsed document yields text toml++ reads.
#pragma once

#include <string>
#include <string_view>

namespace tessild::config::test {

// Empty when the properties hold, else what broke.
std::string check_document_properties(std::string_view input);

}  // namespace tessild::config::test

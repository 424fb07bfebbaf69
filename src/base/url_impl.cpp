// Debian ships Boost.URL without a compiled library: compile it here, once.
#include <boost/url/src.hpp>

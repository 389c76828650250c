/*
 * Gives a Python module called tessar seven names taken from morvane.constructive.prefix.
 */
#include <nanobind/nanobind.h>
NB_MODULE(tessar, m) { for (const char *n : {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution", "unify_prefixes", "is_admissible"}) m.attr(n) = nanobind::module_::import_("morvane.constructive.prefix").attr(n); }

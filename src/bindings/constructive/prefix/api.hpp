// The C-level face of morvane.constructive.prefix, for other modules (the
// matrix module, the matrix prover, the resolution provers): the classes,
// constructors of their objects from native values, the module's
// functions, and the engine (subst.hpp, unify.hpp, admissible.hpp) behind
// plain function pointers, so a module can search on native words and
// substitutions without compiling the engine itself.
//
//   const prefix::Api *P = morvane::import_api<prefix::Api>(
//       "morvane.constructive.prefix", prefix::kCapsule, prefix::API_VERSION);
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>

#include "constructive/prefix/admissible.hpp"
#include "constructive/prefix/subst.hpp"
#include "constructive/prefix/unify.hpp"

namespace morvane::prefix {

inline constexpr int API_VERSION = 1;
inline constexpr const char *kCapsule = "morvane.constructive.prefix._C_API";

struct Api {
    int version;
    PyObject *symbol_cls, *constant_cls, *variable_cls, *prefix_cls, *subst_cls;

    // New objects (new references, NULL with an exception set).
    // A PrefixConstant "c<number>" or PrefixVariable "V<number>".
    PyObject *(*new_symbol)(bool variable, std::uint32_t number);
    // A Prefix over `symbols`, which must be a tuple (not checked).
    PyObject *(*new_prefix)(PyObject *symbols);
    // A PrefixSubstitution over `mapping` (stored as it is).
    PyObject *(*new_subst)(PyObject *mapping);

    // The module's functions on Python objects.
    PyObject *(*unify_prefixes)(PyObject *p1, PyObject *p2, PyObject *subst);  // a list
    int (*is_admissible)(PyObject *tree, PyObject *subst);                      // 1, 0, -1 on error

    // The engine.
    void (*bind)(const Subst &s, Sym var, std::span<const Sym> term, Subst &out);
    void (*instantiate)(const Subst &s, const Kinds &kinds, std::span<const Sym> word, Word &out);
    Unifier *(*unifier_new)(const Kinds &kinds, Budget *budget);
    void (*unifier_free)(Unifier *u);
    void (*unifier_reset)(Unifier *u, std::span<const Sym> p1, std::span<const Sym> p2, const Subst &start);
    Step (*unifier_next)(Unifier *u);
    const Subst &(*unifier_current)(const Unifier *u);
    Ordering *(*ordering_new)(std::size_t symbols);
    void (*ordering_free)(Ordering *o);
    void (*ordering_add_edge)(Ordering *o, Sym parent, Sym child);
    void (*ordering_set_acyclic)(Ordering *o, bool acyclic);
    bool (*admissible)(Ordering *o, const Subst &s);
};

}  // namespace morvane::prefix

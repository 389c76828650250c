// The index of the classical engine's active clauses: lists of clauses (or
// of clauses and one of their literals) under the signed predicates and,
// for ground literals, the signed atoms of their literals.
//
// A ground literal meets only itself among the ground literals (the store
// makes equal terms one node, so matching or unifying two ground atoms is
// comparing them), and a ground pattern lands only on a ground literal.
// So each entry stands under its literal's signed atom when the literal is
// ground (`ground`), under its signed predicate otherwise (`open`), and,
// in the indexes asked with non-ground literals that may land on ground
// ones, under its signed predicate in any case (`all`): the entries that
// can meet a literal are those of one or two short lists, not those of
// every literal of its predicate.  Every list keeps the order in which its
// clauses became active (Clause::order), so that walking two lists merged
// meets the entries in the order one list of them all would.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prover/engine/clauses.hpp"
#include "prover/engine/terms.hpp"

namespace morvane::prover {

// (clause, literal): a literal of an active clause.
using Entry = std::pair<std::uint32_t, std::uint32_t>;

inline std::uint32_t clause_of(std::uint32_t c) { return c; }
inline std::uint32_t clause_of(const Entry &entry) { return entry.first; }

template <class T>
struct IndexLists {
    using List = std::vector<T>;
    // Each by sign (the index: 1 positive, 0 negative).
    std::unordered_map<std::uint64_t, List> all[2], open[2];  // by predicate key
    std::unordered_map<Id, List> ground[2];                   // by atom
    const bool with_all;
    explicit IndexLists(bool with_all) : with_all(with_all) {}

    // Adds `item` for a literal of sign `positive` and atom `atom`.  A
    // list of clauses takes a clause once (its literals are added one
    // clause at a time).
    void add(Terms &terms, bool positive, Id atom, const T &item) {
        const int s = positive ? 1 : 0;
        const std::uint64_t key = terms.predicate_key(atom);
        auto put = [&](List &list) {
            if (list.empty() || list.back() != item) list.push_back(item);
        };
        if (with_all) put(all[s][key]);
        put(terms.ground(atom) ? ground[s][atom] : open[s][key]);
    }
    // The list under `key` in `map`, nullptr for none.
    template <class Key>
    static List *find(std::unordered_map<Key, List> &map, Key key) {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
    // Calls `sweep(list)` on every list, and forgets those left empty.
    template <class Sweep>
    void each(Sweep sweep) {
        auto walk = [&](auto &map) {
            for (auto it = map.begin(); it != map.end();) {
                sweep(it->second);
                it = it->second.empty() ? map.erase(it) : std::next(it);
            }
        };
        for (int s : {0, 1}) {
            walk(all[s]);
            walk(open[s]);
            walk(ground[s]);
        }
    }
};

}  // namespace morvane::prover

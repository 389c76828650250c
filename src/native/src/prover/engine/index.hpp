// The index of the classical engine's active clauses: lists of clauses (or
// of clauses and one of their literals) under the signed predicates of
// their literals, refined by the head of a literal's first argument and,
// for ground literals, by the atom itself.
//
// A ground literal meets only itself among the ground literals (the store
// makes equal terms one node, so matching or unifying two ground atoms is
// comparing them), and two atoms whose first arguments have different
// heads never meet.  So each entry stands under its literal's signed atom
// when the literal is ground (`ground`), else under its predicate and the
// head of its first argument (`open_headed`) or, that argument a variable,
// under its predicate (`open_var`).  The indexes asked about non-ground
// literals, which may land on ground ones, also hold every entry under its
// predicate (`all`) and under its predicate and first argument's head
// (`headed`).  The entries that can meet a literal are then those of one
// to three short lists, not those of every literal of its predicate.
// Every list keeps the order in which its clauses became active
// (Clause::order), so that walking lists merged meets the entries in the
// order one list of them all would.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/hash.hpp"
#include "prover/engine/clauses.hpp"
#include "prover/engine/terms.hpp"

namespace morvane::prover {

// (clause, literal): a literal of an active clause.
using Entry = std::pair<std::uint32_t, std::uint32_t>;

inline std::uint32_t clause_of(std::uint32_t c) { return c; }
inline std::uint32_t clause_of(const Entry &entry) { return entry.first; }

// A predicate and the head symbol of an atom's first argument.
struct Headed {
    std::uint64_t predicate;
    std::uint32_t s[3];
    Op op;
    bool operator==(const Headed &o) const {
        return predicate == o.predicate && op == o.op && s[0] == o.s[0] && s[1] == o.s[1] && s[2] == o.s[2];
    }
};
struct HeadedHash {
    std::size_t operator()(const Headed &h) const {
        std::uint64_t x = hash_combine(mix64(h.predicate), std::uint64_t(h.op));
        for (std::uint32_t s : h.s) x = hash_combine(x, s);
        return std::size_t(x);
    }
};

// The predicate and first argument's head of `atom`; none when it has no
// argument or its first argument is a variable.
inline std::optional<Headed> headed(const Terms &terms, Id atom) {
    Id pair[2];
    auto args = terms.args(atom, pair);
    if (args.empty() || terms.is_var(args[0])) return std::nullopt;
    const store::Node &n = terms[args[0]];
    return Headed{terms.predicate_key(atom), {n.s[0], n.s[1], n.s[2]}, n.op};
}

// Up to three lists whose entries, together, are the candidates of a test.
template <class T>
struct Candidates {
    std::vector<T> *list[3] = {nullptr, nullptr, nullptr};
};

template <class T>
struct IndexLists {
    using List = std::vector<T>;
    using Lists = Candidates<T>;

    // Each by sign (the index: 1 positive, 0 negative).
    std::unordered_map<std::uint64_t, List> all[2], open_var[2];       // by predicate key
    std::unordered_map<Headed, List, HeadedHash> headed[2], open_headed[2];
    std::unordered_map<Id, List> ground[2];                            // by atom
    const bool with_all;
    explicit IndexLists(bool with_all) : with_all(with_all) {}

    // Adds `item` for a literal of sign `positive` and atom `atom`.  A
    // list of clauses takes a clause once (its literals are added one
    // clause at a time).
    void add(const Terms &terms, bool positive, Id atom, const T &item) {
        const int s = positive ? 1 : 0;
        const std::uint64_t key = terms.predicate_key(atom);
        const std::optional<Headed> head = prover::headed(terms, atom);
        auto put = [&](List &list) {
            if (list.empty() || list.back() != item) list.push_back(item);
        };
        if (with_all) {
            put(all[s][key]);
            if (head) put(headed[s][*head]);
        }
        if (terms.ground(atom)) put(ground[s][atom]);
        else if (head) put(open_headed[s][*head]);
        else put(open_var[s][key]);
    }

    // The entries of sign `sign` that may land on `atom` (an instance of
    // theirs is `atom`, its variables taken as constants).
    Lists landing_on(const Terms &terms, bool sign, Id atom) {
        const int s = sign ? 1 : 0;
        const std::optional<Headed> head = prover::headed(terms, atom);
        Lists out;
        if (terms.ground(atom)) out.list[0] = find(ground[s], atom);
        if (head) out.list[1] = find(open_headed[s], *head);
        out.list[2] = find(open_var[s], terms.predicate_key(atom));
        return out;
    }
    // The entries of sign `sign` that may unify with `atom` (needs `all`).
    Lists unifying(const Terms &terms, bool sign, Id atom) {
        const int s = sign ? 1 : 0;
        const std::optional<Headed> head = prover::headed(terms, atom);
        if (terms.ground(atom)) return landing_on(terms, sign, atom);
        Lists out;
        if (!head) {
            out.list[0] = find(all[s], terms.predicate_key(atom));
            return out;
        }
        out.list[0] = find(headed[s], *head);
        out.list[1] = find(open_var[s], terms.predicate_key(atom));
        return out;
    }
    // The one list of the entries of sign `sign` that `atom` may land on
    // (needs `all`).
    List *landed_on(const Terms &terms, bool sign, Id atom) {
        const int s = sign ? 1 : 0;
        if (terms.ground(atom)) return find(ground[s], atom);
        const std::optional<Headed> head = prover::headed(terms, atom);
        return head ? find(headed[s], *head) : find(all[s], terms.predicate_key(atom));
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
            walk(open_var[s]);
            walk(headed[s]);
            walk(open_headed[s]);
            walk(ground[s]);
        }
    }

  private:
    template <class Map, class Key>
    static List *find(Map &map, const Key &key) {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
};

}  // namespace morvane::prover

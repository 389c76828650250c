/*
 * Turns the paths of a matrix problem into clauses over numbered literals. Each leaf first gets a
 * literal number through Numbering, under which equal content shares one number; each path is then
 * rewritten as the numbers of its leaves. The leaves have to be done before the paths, because the
 * mark table is sized by the final number of literals.
 */
#include "constructive/resolution/clauses.hpp"

#include "kit/hash.hpp"

namespace morvane::resolution {

std::size_t Numbering::WordHash::operator()(const Word &w) const {
    std::uint64_t h = w.size();
    for (Sym s : w) h = hash_combine(h, s);
    return std::size_t(h);
}

std::uint32_t Numbering::word(const Word &w) {
    // The proposed number is the next free position in p_.words and is used only if the word is
    // new.
    auto [it, fresh] = words_.emplace(w, std::uint32_t(p_.words.size()));
    if (fresh) p_.words.push_back(w);
    return it->second;
}

std::pair<std::uint32_t, bool> Numbering::literal(const Literal &l) {
    // Keys can collide, since the shifted fields overlap: for word 0, atom 0 with polarity 256 and
    // atom 1 with polarity 0 both give 256. Hence the multimap and the comparison of the fields
    // below.
    std::uint64_t key = (std::uint64_t(l.word) << 32) ^ (std::uint64_t(l.atom) << 8) ^ l.polarity;
    auto range = literals_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        const Literal &k = p_.literals[it->second];
        if (k.word == l.word && k.atom == l.atom && k.polarity == l.polarity) return {it->second, false};
    }
    std::uint32_t id = std::uint32_t(p_.literals.size());
    p_.literals.push_back(l);
    literals_.emplace(key, id);
    return {id, true};
}

bool clauses_of_paths(matrix::Problem &m, Budget &budget, Problem &out, std::vector<std::uint32_t> &literal_leaf) {
    out.kinds = &m.tree.kinds;
    out.ordering = &m.ordering;
    // Literals by (prefix word, polarity, atom), each clause's in path order.
    Numbering numbering(out);
    const std::size_t leaves = m.tree.leaves.size();
    std::vector<std::uint32_t> leaf_literal(leaves);
    for (std::size_t li = 0; li < leaves; ++li) {
        if (!budget.spend()) return false;
        auto word = m.prefix[li];
        Literal l{numbering.word(Word(word.begin(), word.end())), m.polarity[li], m.atom[li], m.polarity[li] == 1,
                  m.falsum[li] != 0};
        auto [id, fresh] = numbering.literal(l);
        if (fresh) literal_leaf.push_back(std::uint32_t(li));
        leaf_literal[li] = id;
    }
    // A literal is in the clause being made when its mark is the clause's
    // number plus one.
    std::vector<std::uint32_t> lits;
    std::vector<std::uint64_t> mark(out.literals.size(), 0);
    for (std::size_t i = 0; i < m.paths.size(); ++i) {
        if (!budget.spend(1 + m.paths[i].size())) return false;
        lits.clear();
        for (std::uint32_t leaf : m.paths[i]) {
            std::uint32_t id = leaf_literal[leaf];
            // Marks start at 0, which no clause uses, and need no clearing between paths.
            if (mark[id] == i + 1) continue;
            mark[id] = i + 1;
            lits.push_back(id);
        }
        out.add_clause(lits);
    }
    return true;
}

}  // namespace morvane::resolution

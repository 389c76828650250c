/*
 * Stores a substitution as flat arrays, the values end to end in one vector with an end offset for
 * each, and rewrites words under it. Binding writes a fresh substitution and leaves the source
 * untouched. Comparison and hashing both disregard binding order, so equal mappings hash alike.
 * The index answers the same lookups through a table by symbol instead of a scan.
 */
#include "constructive/prefix/subst.hpp"

#include <algorithm>

#include "kit/hash.hpp"

namespace morvane::prefix {

void Subst::push(Sym var, std::span<const Sym> value) {
    vars_.push_back(var);
    syms_.insert(syms_.end(), value.begin(), value.end());
    ends_.push_back(std::uint32_t(syms_.size()));
}

// Binding 2 to [4, 5] where 1 has [2, 3] gives 1 the value [4, 5, 3] and appends 2 with [4, 5].
// The term goes in as it stands, even if it holds var. It must not view the storage of out, which
// is cleared first.
void Subst::bind(Sym var, std::span<const Sym> term, Subst &out) const {
    out.clear();
    out.vars_.reserve(vars_.size() + 1);
    out.ends_.reserve(vars_.size() + 1);
    out.syms_.reserve(syms_.size() + term.size());
    bool seen = false;
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        out.vars_.push_back(vars_[i]);
        if (vars_[i] == var) {
            seen = true;
            out.syms_.insert(out.syms_.end(), term.begin(), term.end());
        } else {
            for (Sym s : value(i)) {
                if (s == var)
                    out.syms_.insert(out.syms_.end(), term.begin(), term.end());
                else
                    out.syms_.push_back(s);
            }
        }
        out.ends_.push_back(std::uint32_t(out.syms_.size()));
    }
    if (!seen) out.push(var, term);
}

void Subst::instantiate(const Kinds &kinds, std::span<const Sym> word, Word &out) const {
    for (Sym s : word) {
        long i = kinds[s] == VARIABLE ? find(s) : -1;
        if (i < 0) {
            out.push_back(s);
        } else {
            auto v = value(std::size_t(i));
            out.insert(out.end(), v.begin(), v.end());
        }
    }
}

bool Subst::same_mapping(const Subst &o) const {
    if (o.size() != size()) return false;
    // With equal sizes, looking up one way is enough as long as no variable is bound twice.
    for (std::size_t i = 0; i < size(); ++i) {
        long j = o.find(vars_[i]);
        if (j < 0) return false;
        auto a = value(i), b = o.value(std::size_t(j));
        if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
    }
    return true;
}

std::uint64_t Subst::mapping_hash() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        // The + 1 keeps symbol 0 from starting at zero. Symbols are then mixed in one after
        // another, so their order within a value counts.
        std::uint64_t h = kGoldenGamma * (vars_[i] + 1);
        for (Sym s : value(i)) h = (h ^ (s + 0x7F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        total += h ^ (h >> 31);  // a sum: the order of the bindings does not matter
    }
    return total;
}

void SubstIndex::reset(const Subst &s) {
    // Undoes just the entries of the previous substitution, which avoids wiping the whole table.
    for (Sym v : set_) at_[v] = 0;
    set_.clear();
    s_ = &s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        Sym v = s.var(i);
        if (v >= at_.size()) at_.resize(std::size_t(v) + 1, 0);
        if (at_[v] != 0) continue;  // the first binding counts, as in `find`
        at_[v] = std::uint32_t(i + 1);
        set_.push_back(v);
    }
}

void SubstIndex::instantiate(const Kinds &kinds, std::span<const Sym> word, Word &out) const {
    for (Sym x : word) {
        // The table reaches only as far as the largest variable indexed so far, so a symbol beyond
        // it is unbound.
        std::uint32_t i = kinds[x] == VARIABLE && x < at_.size() ? at_[x] : 0;
        if (i == 0) {
            out.push_back(x);
        } else {
            auto v = s_->value(i - 1);
            out.insert(out.end(), v.begin(), v.end());
        }
    }
}

}  // namespace morvane::prefix

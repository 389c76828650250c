// Prefix symbols, words and substitutions of the prefixed matrix method,
// Python-free.
//
// Symbols are dense ids handed out by whoever builds the problem (a formula
// tree, or the binding that reads Python words); `Kinds` tells constants,
// variables and other symbols apart.  A word is a sequence of symbols.
//
// `Subst` is a prefix substitution with one-level semantics: binding a
// variable rewrites the other values only where that variable occurs, and
// instantiating a word replaces each bound variable once, without looking
// at what it inserts.  Bindings keep the order in which they were made.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::prefix {

using Sym = std::uint32_t;
using Word = std::vector<Sym>;
inline constexpr Sym kNoSym = ~Sym(0);

enum Kind : std::uint8_t { CONSTANT = 0, VARIABLE = 1, OTHER = 2 };

// The kind of every symbol of one problem, indexed by symbol.
using Kinds = std::vector<std::uint8_t>;

class Subst {
  public:
    std::size_t size() const { return vars_.size(); }
    bool empty() const { return vars_.empty(); }
    Sym var(std::size_t i) const { return vars_[i]; }
    std::span<const Sym> value(std::size_t i) const {
        std::uint32_t from = i ? ends_[i - 1] : 0;
        return {syms_.data() + from, ends_[i] - from};
    }
    // The index of the binding of `v`, or -1.
    long find(Sym v) const {
        for (std::size_t i = 0; i < vars_.size(); ++i)
            if (vars_[i] == v) return long(i);
        return -1;
    }

    // Adds a binding at the end (for building a substitution from outside).
    void push(Sym var, std::span<const Sym> value);
    void clear() {
        vars_.clear();
        ends_.clear();
        syms_.clear();
    }

    // out := this with `var` bound to `term`: every occurrence of `var` in
    // the other values is replaced by `term`; `var` keeps its place when it
    // was bound already, else it goes last.  `out` must not be `this`.
    void bind(Sym var, std::span<const Sym> term, Subst &out) const;

    // Appends `word` instantiated once to `out`: each symbol that is a
    // variable bound here contributes its value.
    void instantiate(const Kinds &kinds, std::span<const Sym> word, Word &out) const;

    // Equal as mappings: the same bindings, whatever their order.
    bool same_mapping(const Subst &o) const;
    // A hash of the mapping that ignores the order of the bindings.
    std::uint64_t mapping_hash() const;

    std::size_t memory_bytes() const {
        return (vars_.capacity() + ends_.capacity() + syms_.capacity()) * sizeof(std::uint32_t);
    }

  private:
    std::vector<Sym> vars_;
    std::vector<std::uint32_t> ends_;  // end of each value in syms_
    std::vector<Sym> syms_;
};

// The bindings of one substitution by variable, for instantiating many words
// under it: each lookup takes constant time instead of a pass over the
// bindings.  Set up and cleared in the time of the substitution's size; the
// table over the symbols is kept between uses.
class SubstIndex {
  public:
    // Indexes `s`, which must stay as it is while the index is used.
    void reset(const Subst &s);
    // `Subst::instantiate` of the indexed substitution.
    void instantiate(const Kinds &kinds, std::span<const Sym> word, Word &out) const;

  private:
    const Subst *s_ = nullptr;
    std::vector<std::uint32_t> at_;  // per symbol: 1 + the index of its binding, or 0
    std::vector<Sym> set_;           // the symbols whose entry is set
};

}  // namespace morvane::prefix

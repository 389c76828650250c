// G4ip proof search on interned formulas.
//
// The search is the plain backward search of the calculus: the axioms, then
// the invertible rules (each committing to the first antecedent that fits),
// then the alternatives of a disjunctive goal and of the antecedents
// (C -> D) -> B with backtracking.  A sequent is a goal and a list of
// antecedent ids; the lists of the sequents on the current path live one
// after the other in `pool_`, so a premise costs one append and one truncate.
//
// Sequents that failed are remembered (modulo the order of their
// antecedents: derivability does not depend on it) at the point where the
// search starts to backtrack, so that a failed sequent met again fails at
// once.  The memo never changes the proof found: it only cuts branches that
// fail anyway.
#include "morvane/tornel.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "morvane/guard.hpp"

namespace morvane::tornel {

const char *const kRuleLabels[N_RULES] = {
    "R_Top", "L_Bot", "Ax", "R_Imp", "R_And", "L_And", "L_Or",
    "L_Imp_Atom", "L_Imp_And", "L_Imp_Or", "R_Or1", "R_Or2", "L_Imp_Imp",
};

int rule_premise_count(Rule r) {
    switch (r) {
        case R_TOP: case L_BOT: case AX: return 0;
        case R_AND: case L_OR: case L_IMP_IMP: return 2;
        default: return 1;
    }
}

namespace {

inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

std::size_t FormulaTable::KeyHash::operator()(const Key &k) const noexcept {
    std::uint64_t h = mix((std::uint64_t(k.tag) << 8) ^ k.shape);
    h = mix(h ^ k.left);
    return std::size_t(mix(h ^ (std::uint64_t(k.right) << 1)));
}

Id FormulaTable::add_leaf(std::uint8_t flags) {
    entries_.push_back(Entry{Shape::Leaf, flags, 0, 0, 0});
    return Id(entries_.size() - 1);
}

Id FormulaTable::compound(Shape shape, std::uint32_t tag, Id left, Id right) {
    Key key{tag, left, right, std::uint8_t(shape)};
    auto [it, fresh] = compounds_.try_emplace(key, Id(entries_.size()));
    if (fresh) entries_.push_back(Entry{shape, 0, tag, left, right});
    return it->second;
}

Id premise_of(FormulaTable &table, std::span<const Id> ants, Id goal, Rule rule, std::uint32_t pos,
              int k, std::vector<Id> &out) {
    auto all = [&] { out.insert(out.end(), ants.begin(), ants.end()); };
    auto rest = [&] {
        out.insert(out.end(), ants.begin(), ants.begin() + pos);
        out.insert(out.end(), ants.begin() + pos + 1, ants.end());
    };
    const auto &g = table[goal];
    switch (rule) {
        case R_IMP:  // Γ, A ⇒ B
            all();
            out.push_back(g.left);
            return g.right;
        case R_AND:  // Γ ⇒ A, Γ ⇒ B
        case R_OR1:
        case R_OR2:
            all();
            return (rule == R_AND ? k == 0 : rule == R_OR1) ? g.left : g.right;
        default:
            break;
    }
    const auto a = table[ants[pos]];  // copy: `implies` below may grow the table
    rest();
    switch (rule) {
        case L_AND:  // rest, A, B ⇒ G
            out.push_back(a.left);
            out.push_back(a.right);
            return goal;
        case L_OR:  // rest, A ⇒ G and rest, B ⇒ G
            out.push_back(k == 0 ? a.left : a.right);
            return goal;
        case L_IMP_ATOM:  // rest, B ⇒ G
            out.push_back(a.right);
            return goal;
        case L_IMP_AND: {  // rest, C → (D → B) ⇒ G
            const auto c = table[a.left];
            Id db = table.implies(c.right, a.right);
            out.push_back(table.implies(c.left, db));
            return goal;
        }
        case L_IMP_OR: {  // rest, C → B, D → B ⇒ G
            const auto c = table[a.left];
            Id cb = table.implies(c.left, a.right);
            Id db = table.implies(c.right, a.right);
            out.push_back(cb);
            out.push_back(db);
            return goal;
        }
        case L_IMP_IMP: {  // rest, D → B, C ⇒ D and rest, B ⇒ G
            const auto c = table[a.left];
            if (k == 1) {
                out.push_back(a.right);
                return goal;
            }
            out.push_back(table.implies(c.right, a.right));
            out.push_back(c.left);
            return c.right;
        }
        default:
            return goal;  // axioms have no premises
    }
}

Decision decide(const FormulaTable &table, std::span<const Id> ants, Id goal) {
    const std::size_t n = ants.size();
    const auto &g = table[goal];

    // Axioms.
    if (g.flags & VERUM) return {R_TOP, 0};
    for (std::size_t i = 0; i < n; ++i)
        if (table[ants[i]].flags & FALSUM) return {L_BOT, 0};
    for (std::size_t i = 0; i < n; ++i)
        if (ants[i] == goal) return {AX, 0};

    // Invertible rules on the goal.
    if (g.shape == Shape::Imp) return {R_IMP, 0};
    if (g.shape == Shape::And) return {R_AND, 0};

    // Invertible rules on the antecedents: the first rule that has a
    // candidate applies to its first candidate.
    constexpr std::uint32_t none = ~std::uint32_t(0);
    std::uint32_t first_and = none, first_or = none, first_imp_and = none, first_imp_or = none;
    bool imp_atom_candidate = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto &a = table[ants[i]];
        if (a.shape == Shape::And) {
            if (first_and == none) first_and = std::uint32_t(i);
        } else if (a.shape == Shape::Or) {
            if (first_or == none) first_or = std::uint32_t(i);
        } else if (a.shape == Shape::Imp) {
            const auto &l = table[a.left];
            if (l.flags & ATOMIC) imp_atom_candidate = true;
            else if (l.shape == Shape::And && first_imp_and == none) first_imp_and = std::uint32_t(i);
            else if (l.shape == Shape::Or && first_imp_or == none) first_imp_or = std::uint32_t(i);
        }
    }
    if (first_and != none) return {L_AND, first_and};
    if (first_or != none) return {L_OR, first_or};
    if (imp_atom_candidate) {
        // The first implication whose atomic left side stands among the antecedents.
        for (std::size_t i = 0; i < n; ++i) {
            const auto &a = table[ants[i]];
            if (a.shape != Shape::Imp || !(table[a.left].flags & ATOMIC)) continue;
            if (std::find(ants.begin(), ants.end(), a.left) != ants.end()) return {L_IMP_ATOM, std::uint32_t(i)};
        }
    }
    if (first_imp_and != none) return {L_IMP_AND, first_imp_and};
    if (first_imp_or != none) return {L_IMP_OR, first_imp_or};
    return {N_RULES, 0};
}

// Failed sequents, as a goal followed by the sorted antecedent ids.  Two
// generations: when the young one is full it becomes the old one and the
// previous old one is dropped, so the memo stays bounded while entries still
// in use are carried forward.
struct Search::Memo {
    // A key, stored in a generation's `ids` or, while it is looked up, in
    // `scratch`.
    struct Ref {
        std::uint32_t offset, len;
        std::uint64_t hash;
        bool staged;
    };
    struct Hash {
        std::size_t operator()(const Ref &r) const noexcept { return std::size_t(r.hash); }
    };
    struct Generation {
        std::vector<Id> ids;
        const std::vector<Id> *scratch;
        struct Eq {
            const Generation *gen;
            const Id *data(const Ref &r) const {
                return (r.staged ? gen->scratch->data() : gen->ids.data()) + r.offset;
            }
            bool operator()(const Ref &a, const Ref &b) const noexcept {
                return a.hash == b.hash && a.len == b.len && std::equal(data(a), data(a) + a.len, data(b));
            }
        };
        std::unordered_set<Ref, Hash, Eq> set;
        explicit Generation(const std::vector<Id> *s) : scratch(s), set(16, Hash{}, Eq{this}) {}
        Generation(const Generation &) = delete;
        Generation &operator=(const Generation &) = delete;
    };

    std::vector<Id> scratch;
    std::unique_ptr<Generation> young, old;
    std::size_t limit;  // ids kept in both generations together

    explicit Memo(std::size_t limit_)
        : young(std::make_unique<Generation>(&scratch)), limit(std::max<std::size_t>(limit_, 64)) {}

    Ref stage(const Id *ants, std::size_t n, Id goal) {
        scratch.assign(1, goal);
        scratch.insert(scratch.end(), ants, ants + n);
        std::sort(scratch.begin() + 1, scratch.end());
        std::uint64_t h = mix(n + 1);
        for (Id id : scratch) h = mix(h ^ (id + 0x9e3779b97f4a7c15ULL));
        return Ref{0, std::uint32_t(n + 1), h, true};
    }

    void keep(const Ref &staged) {
        if (young->ids.size() + staged.len > limit / 2) {
            old = std::move(young);
            young = std::make_unique<Generation>(&scratch);
        }
        Ref ref{std::uint32_t(young->ids.size()), staged.len, staged.hash, false};
        young->ids.insert(young->ids.end(), scratch.begin(), scratch.end());
        young->set.insert(ref);
    }

    bool contains(const Id *ants, std::size_t n, Id goal) {
        Ref key = stage(ants, n, goal);
        if (young->set.count(key)) return true;
        if (!old || !old->set.count(key)) return false;
        keep(key);  // still in use: carry it into the young generation
        return true;
    }

    void insert(const Id *ants, std::size_t n, Id goal) { keep(stage(ants, n, goal)); }
};

Search::Search(FormulaTable &table, SearchOptions options)
    : table_(table), options_(std::move(options)), memo_(new Memo(options_.memo_limit)) {
    if (options_.poll_interval == 0) options_.poll_interval = 1;
    until_poll_ = options_.poll_interval;
}

Search::~Search() { delete memo_; }

Outcome Search::run(std::span<const Id> ants, Id goal) {
    pool_.assign(ants.begin(), ants.end());
    steps_.clear();
    root_ = -1;
    try {
        return search(0, pool_.size(), goal, root_) ? Outcome::Proved : Outcome::Failed;
    } catch (const Stop &stop) {
        steps_.clear();
        root_ = -1;
        return stop.why;
    }
}

std::int32_t Search::record(Rule rule, std::uint32_t pos, std::int32_t p0, std::int32_t p1) {
    steps_.push_back(Step{rule, pos, {p0, p1}});
    return std::int32_t(steps_.size() - 1);
}

bool Search::try_premise(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos, int k,
                         std::int32_t &node) {
    std::size_t at = pool_.size();
    if (pool_.capacity() < at + n + 2) pool_.reserve(std::max(2 * pool_.capacity(), at + n + 2));
    Id g = premise_of(table_, std::span<const Id>(pool_.data() + base, n), goal, rule, pos, k, pool_);
    bool ok = search(at, pool_.size() - at, g, node);
    pool_.resize(at);
    return ok;
}

bool Search::search(std::size_t base, std::size_t n, Id goal, std::int32_t &node) {
    ++searched_;
    if (--until_poll_ == 0) {
        until_poll_ = options_.poll_interval;
        if (options_.poll && !options_.poll()) throw Stop{Outcome::Interrupted};
    }
    if (stack_exhausted()) throw Stop{Outcome::TooDeep};

    const std::size_t mark = steps_.size();
    auto fail = [&] {
        steps_.resize(mark);
        return false;
    };
    const Id *ants = pool_.data() + base;  // valid until the next premise is built

    std::int32_t p[2] = {-1, -1};
    const Decision d = decide(table_, std::span<const Id>(ants, n), goal);
    if (d.rule != N_RULES) {
        const int count = rule_premise_count(d.rule);
        for (int k = 0; k < count; ++k)
            if (!try_premise(base, n, goal, d.rule, d.pos, k, p[k])) return fail();
        node = record(d.rule, d.pos, p[0], p[1]);
        return true;
    }

    // No invertible rule applies: the alternatives, unless this sequent is
    // known to fail.
    if (memo_->contains(ants, n, goal)) {
        ++memo_hits_;
        return false;
    }
    if (table_[goal].shape == Shape::Or) {
        for (Rule r : {R_OR1, R_OR2})
            if (try_premise(base, n, goal, r, 0, 0, p[0])) return node = record(r, 0, p[0]), true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_imp_imp(table_, pool_[base + i])) continue;
        if (try_premise(base, n, goal, L_IMP_IMP, std::uint32_t(i), 0, p[0]) &&
            try_premise(base, n, goal, L_IMP_IMP, std::uint32_t(i), 1, p[1]))
            return node = record(L_IMP_IMP, std::uint32_t(i), p[0], p[1]), true;
        steps_.resize(mark);
    }
    memo_->insert(pool_.data() + base, n, goal);
    return fail();
}

}  // namespace morvane::tornel

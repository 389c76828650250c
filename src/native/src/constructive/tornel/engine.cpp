// G4ip proof search on interned formulas.
//
// The search order is the plain backward search of the calculus: the
// axioms, then the invertible rules (each committing to the first antecedent
// that fits), then the alternatives of a disjunctive goal and of the
// antecedents (C -> D) -> B.  A sequent is a goal and a list of antecedent
// ids; the lists of the sequents on the current path live one after the
// other in `pool_`, so a premise costs one append and one truncate.
//
// See engine.hpp for the two passes (`decide`, then `prove`) and their memos.
#include "constructive/tornel/engine.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "constructive/tornel/ipc.hpp"
#include "kit/stack.hpp"
#include "kit/hash.hpp"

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

void FormulaTable::sync() {
    for (Id id = Id(entries_.size()); id < store_.size(); ++id) {
        const store::Node &n = store_[id];
        Shape shape = n.op == store::Op::And       ? Shape::And
                      : n.op == store::Op::Or      ? Shape::Or
                      : n.op == store::Op::Implies ? Shape::Imp
                                                   : Shape::Leaf;
        if (shape == Shape::Leaf)
            entries_.push_back(Entry{shape, 0, n.cls, 0, 0});
        else
            entries_.push_back(Entry{shape, 0, n.cls, n.a, n.b});
    }
}

Id FormulaTable::implies(Id left, Id right) {
    Id id = store_.binary(store::Op::Implies, left, right);
    if (id >= entries_.size()) sync();
    return id;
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

Decision choose_rule(const FormulaTable &table, std::span<const Id> ants, Id goal) {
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

// Sequents with a value (an answer or a step index), trimmed to a bound.
// A key is the goal followed by the antecedent ids, sorted or in order.
// Two generations: when the young one is full it becomes the old one and the
// previous old one is dropped; entries found in the old one are carried
// forward, so what is still in use survives.
class Search::Memo {
  public:
    Memo(std::size_t limit, bool sorted)
        : young_(std::make_unique<Generation>()), limit_(std::max<std::size_t>(limit, 64)), sorted_(sorted) {}

    // The value stored for the sequent, or -1.
    std::int64_t find(const Id *ants, std::size_t n, Id goal) {
        const std::uint64_t hash = stage(ants, n, goal);
        if (const Slot *slot = young_->find(scratch_, hash)) return slot->value;
        if (!old_) return -1;
        const Slot *slot = old_->find(scratch_, hash);
        if (!slot) return -1;
        std::uint32_t value = slot->value;
        keep(hash, value);  // still in use: carry it into the young generation
        return value;
    }

    void insert(const Id *ants, std::size_t n, Id goal, std::uint32_t value) { keep(stage(ants, n, goal), value); }

  private:
    struct Slot {
        std::uint64_t hash;
        std::uint32_t offset, len, value;  // len 0: an empty slot (keys hold at least the goal)
    };
    // Open addressing with linear probing over keys stored one after the
    // other in `ids`: dropping a generation is two deallocations.
    struct Generation {
        std::vector<Id> ids;
        std::vector<Slot> slots = std::vector<Slot>(64, Slot{0, 0, 0, 0});
        std::size_t used = 0;

        const Slot *find(const std::vector<Id> &key, std::uint64_t hash) const {
            const std::size_t mask = slots.size() - 1;
            for (std::size_t i = hash & mask; slots[i].len; i = (i + 1) & mask) {
                const Slot &s = slots[i];
                if (s.hash == hash && s.len == key.size() && std::equal(key.begin(), key.end(), ids.begin() + s.offset))
                    return &s;
            }
            return nullptr;
        }
        void insert(const std::vector<Id> &key, std::uint64_t hash, std::uint32_t value) {
            if ((used + 1) * 2 > slots.size()) {
                std::vector<Slot> old(slots.size() * 2, Slot{0, 0, 0, 0});
                old.swap(slots);
                for (const Slot &s : old)
                    if (s.len) place(s);
            }
            place(Slot{hash, std::uint32_t(ids.size()), std::uint32_t(key.size()), value});
            ids.insert(ids.end(), key.begin(), key.end());
            ++used;
        }
        void place(const Slot &slot) {
            const std::size_t mask = slots.size() - 1;
            std::size_t i = slot.hash & mask;
            while (slots[i].len) i = (i + 1) & mask;
            slots[i] = slot;
        }
    };

    std::uint64_t stage(const Id *ants, std::size_t n, Id goal) {
        scratch_.assign(1, goal);
        scratch_.insert(scratch_.end(), ants, ants + n);
        if (sorted_) std::sort(scratch_.begin() + 1, scratch_.end());
        std::uint64_t h = mix64(n + 1);
        for (Id id : scratch_) h = mix64(h ^ id);
        return h;
    }

    void keep(std::uint64_t hash, std::uint32_t value) {
        if (young_->ids.size() + scratch_.size() > limit_ / 2) {
            old_ = std::move(young_);
            young_ = std::make_unique<Generation>();
        }
        young_->insert(scratch_, hash, value);
    }

    std::vector<Id> scratch_;  // the key being looked up
    std::unique_ptr<Generation> young_, old_;
    std::size_t limit_;  // ids kept per generation, times two
    bool sorted_;
};

Search::Search(FormulaTable &table, Budget &budget, SearchOptions options)
    : table_(table),
      budget_(budget),
      options_(std::move(options)),
      answers_(std::make_unique<Memo>(options_.memo_limit, true)),
      proved_(std::make_unique<Memo>(options_.memo_limit, false)) {}

Search::~Search() = default;

Outcome Search::run(std::span<const Id> ants, Id goal) {
    pool_.assign(ants.begin(), ants.end());
    steps_.clear();
    root_ = -1;
    plain_ = true;
    for (std::size_t id = 0; id < table_.size(); ++id) {
        const auto &e = table_[Id(id)];
        if (e.shape == Shape::Leaf && (e.flags & KNOWN) && ((e.flags & VERUM) || !(e.flags & ATOMIC))) plain_ = false;
    }
    if (plain_ && !ipc_) ipc_ = std::make_unique<Intuitionistic>(table_, budget_);
    try {
        if (!decide(0, pool_.size(), goal)) return Outcome::Failed;
        root_ = prove(0, pool_.size(), goal);
        return Outcome::Proved;
    } catch (const Stop &stop) {
        steps_.clear();
        return stop.why;
    } catch (const std::bad_alloc &) {
        steps_.clear();
        return Outcome::OutOfMemory;
    }
}

void Search::enter() {
    ++searched_;
    work(1);
    if (stack_exhausted()) throw Stop{Outcome::TooDeep};
}

// Counts work done, in sequents or formula nodes visited.
void Search::work(std::size_t units) {
    if (!budget_.spend(units)) throw Stop{budget_.outcome()};
}

Id Search::push_premise(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos, int k) {
    std::size_t at = pool_.size();
    if (pool_.capacity() < at + n + 2) pool_.reserve(std::max(2 * pool_.capacity(), at + n + 2));
    return premise_of(table_, std::span<const Id>(pool_.data() + base, n), goal, rule, pos, k, pool_);
}

bool Search::decide_premise(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos, int k) {
    std::size_t at = pool_.size();
    Id g = push_premise(base, n, goal, rule, pos, k);
    bool ok = decide(at, pool_.size() - at, g);
    pool_.resize(at);
    return ok;
}

bool Search::decide_premises(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos) {
    for (int k = 0; k < rule_premise_count(rule); ++k)
        if (!decide_premise(base, n, goal, rule, pos, k)) return false;
    return true;
}

// Derivability.  The answer is what the search order gives.  Over plain
// formulas (no verum, every leaf an atom) the calculus is complete for
// intuitionistic propositional logic: its search succeeds exactly on the
// valid sequents, so the answer is that of the SAT-based decision
// (ipc.hpp), after a quick classical test that refutes many sequents at once
// (a sequent that is classically invalid is not valid).
//
// Otherwise (verum, or a leaf that is a connective no rule takes apart) the
// calculus is incomplete and the search itself decides, trying the rules
// in order and remembering the answers of sequents with alternatives; the
// order in which premises are looked at is free, and the second premise
// of an "L_Imp_Imp" alternative, the cheaper one, is looked at first.
bool Search::decide(std::size_t base, std::size_t n, Id goal) {
    enter();
    const Decision d = choose_rule(table_, std::span<const Id>(pool_.data() + base, n), goal);
    if (d.rule <= AX) return true;
    if (plain_) {
        const std::int64_t known = answers_->find(pool_.data() + base, n, goal);
        if (known >= 0) {
            ++memo_hits_;
            return known != 0;
        }
        bool ok = false;
        if (!worth_classical_test() || classically_valid(base, n, goal)) {
            const auto answer = ipc_->decide(std::span<const Id>(pool_.data() + base, n), goal);
            if (answer == Intuitionistic::Answer::Stopped) throw Stop{budget_.outcome()};
            ok = answer == Intuitionistic::Answer::Derivable;
        }
        answers_->insert(pool_.data() + base, n, goal, ok ? 1 : 0);
        return ok;
    }
    if (d.rule != N_RULES) return decide_premises(base, n, goal, d.rule, d.pos);

    // Only alternatives are left: this is where answers are remembered.
    std::int64_t known = answers_->find(pool_.data() + base, n, goal);
    if (known >= 0) {
        ++memo_hits_;
        return known != 0;
    }
    bool ok = false;
    if (!worth_classical_test() || classically_valid(base, n, goal)) {
        if (table_[goal].shape == Shape::Or)
            ok = decide_premises(base, n, goal, R_OR1, 0) || decide_premises(base, n, goal, R_OR2, 0);
        for (std::size_t i = 0; i < n && !ok; ++i) {
            if (!is_imp_imp(table_, pool_[base + i])) continue;
            if (!decide_premise(base, n, goal, L_IMP_IMP, std::uint32_t(i), 1)) continue;
            ok = decide_premise(base, n, goal, L_IMP_IMP, std::uint32_t(i), 0);
        }
    }
    answers_->insert(pool_.data() + base, n, goal, ok ? 1 : 0);
    return ok;
}

// A quick classical test before the alternatives are tried.  Every rule of
// the calculus is classically sound (verum true, falsum false), so a sequent
// that a valuation falsifies -- every antecedent true, the goal false -- is
// not derivable.  One valuation is tried: the atoms that the antecedents force
// to be true (atoms among them, parts of conjunctions, right sides of
// implications whose left side holds), and no others.
// The test pays where it refutes; where it seldom does it is only tried now
// and then.
bool Search::worth_classical_test() {
    ++classical_tries_;
    return classical_refuted_ * options::kClassicalRatio >= classical_tested_ ||
           classical_tries_ % options::kClassicalRatio == 0;
}

bool Search::classically_valid(std::size_t base, std::size_t n, Id goal) {
    ++classical_tested_;
    const std::size_t size = table_.size();
    if (truth_.size() < size) {
        truth_.resize(size, kUnknown);
        atom_true_.resize(size, 0);
    }
    for (Id id : atoms_set_) atom_true_[id] = 0;
    atoms_set_.clear();
    for (bool changed = true; changed;) {
        forget_truth();
        changed = false;
        for (std::size_t i = 0; i < n; ++i) changed |= force(pool_[base + i]);
        work(truth_set_.size() + 1);
    }
    forget_truth();
    for (std::size_t i = 0; i < n; ++i)
        if (!holds(pool_[base + i])) return true;
    if (holds(goal)) return true;
    ++classical_refuted_;
    return false;
}

void Search::forget_truth() {
    for (Id id : truth_set_) truth_[id] = kUnknown;
    truth_set_.clear();
}

bool Search::holds(Id id) {
    if (truth_[id] != kUnknown) return truth_[id] != 0;
    if (stack_exhausted()) throw Stop{Outcome::TooDeep};
    const auto &e = table_[id];
    bool v;
    switch (e.shape) {
        case Shape::Leaf: v = (e.flags & VERUM) || (!(e.flags & FALSUM) && atom_true_[id]); break;
        case Shape::And: v = holds(e.left) && holds(e.right); break;
        case Shape::Or: v = holds(e.left) || holds(e.right); break;
        default: v = !holds(e.left) || holds(e.right); break;
    }
    truth_[id] = v ? 1 : 0;
    truth_set_.push_back(id);
    return v;
}

// Makes the atoms true that `id` being true forces; true when one changed.
bool Search::force(Id id) {
    if (stack_exhausted()) throw Stop{Outcome::TooDeep};
    const auto &e = table_[id];
    switch (e.shape) {
        case Shape::Leaf:
            if ((e.flags & (VERUM | FALSUM)) || atom_true_[id]) return false;
            atom_true_[id] = 1;
            atoms_set_.push_back(id);
            return true;
        case Shape::And: {
            bool a = force(e.left);
            return force(e.right) || a;
        }
        case Shape::Imp: return holds(e.left) && force(e.right);
        default: return false;
    }
}

std::int32_t Search::prove(std::size_t base, std::size_t n, Id goal) {
    enter();
    Decision d = choose_rule(table_, std::span<const Id>(pool_.data() + base, n), goal);
    if (d.rule <= AX) {
        steps_.push_back(Step{d.rule, d.pos, {-1, -1}});
        return std::int32_t(steps_.size() - 1);
    }
    if (std::int64_t known = proved_->find(pool_.data() + base, n, goal); known >= 0) return std::int32_t(known);
    if (d.rule == N_RULES) {
        // The first alternative whose premises are derivable.  The sequent
        // is derivable, so when all others fail the last one holds: it is
        // taken without a look.
        alternatives_.clear();
        if (table_[goal].shape == Shape::Or) {
            alternatives_.push_back(Decision{R_OR1, 0});
            alternatives_.push_back(Decision{R_OR2, 0});
        }
        for (std::size_t i = 0; i < n; ++i)
            if (is_imp_imp(table_, pool_[base + i])) alternatives_.push_back(Decision{L_IMP_IMP, std::uint32_t(i)});
        if (alternatives_.empty()) throw Stop{Outcome::Failed};  // cannot happen: `decide` accepted the sequent
        d = alternatives_.back();
        for (std::size_t i = 0; i + 1 < alternatives_.size(); ++i) {
            if (decide_premises(base, n, goal, alternatives_[i].rule, alternatives_[i].pos)) {
                d = alternatives_[i];
                break;
            }
        }
    }
    Step step{d.rule, d.pos, {-1, -1}};
    for (int k = 0; k < rule_premise_count(d.rule); ++k) {
        std::size_t at = pool_.size();
        Id g = push_premise(base, n, goal, d.rule, d.pos, k);
        step.premise[k] = prove(at, pool_.size() - at, g);
        pool_.resize(at);
    }
    steps_.push_back(step);
    auto index = std::int32_t(steps_.size() - 1);
    proved_->insert(pool_.data() + base, n, goal, std::uint32_t(index));
    return index;
}

}  // namespace morvane::tornel

#include "prover/clausifier/cnf.hpp"

#include <new>

namespace morvane::clausifier::cnf {

namespace {

// A clause of a list as a range of the shared pool.
struct Ref {
    std::size_t begin, end;
};

constexpr std::uint32_t kNil = ~std::uint32_t(0);

// The clauses of a node are enumerated depth first, as a backtracking
// search: a disjunction adds both operands to what is still to be read, a
// conjunction is a choice between its operands, and a literal joins the
// clause being read (once; a clause that would hold a literal and its
// complement is abandoned there).  Trying the left operand of a choice
// first, and making the choices of the left operand of a disjunction before
// those of the right one, gives the clauses in the order of distribution,
// and a clause is read from its literals once, not copied at every
// disjunction above them: a long disjunction costs its length.
//
// Where a node's clauses would be read more than once, its list is made
// once (in the shared pool) and the search chooses among its clauses
// instead of reading the node again: at a node met at several places of
// the DAG, and at the right operand of a disjunction whose left operand may
// have several clauses (it would be read again for each of them).  Such a
// node's list is made before the nodes above it, by a search of its own.
class Clausifier {
  public:
    Clausifier(const Graph &g, Budget &budget, std::size_t limit, const Footprint &objects)
        : g_(g), budget_(budget), limit_(limit), objects_(objects), lists_(g.nodes().size()),
          listed_(g.nodes().size(), 0), mark_(g.atoms, 0) {}

    bool run(std::uint32_t root, Clauses &out) {
        if (!plan(root)) return false;
        for (std::uint32_t i = 0; i < root; ++i)
            if (listed_[i] && !search(i, nullptr)) return false;
        return search(root, &out);
    }

  private:
    // Which nodes get a list of their own (root excepted).
    bool plan(std::uint32_t root) {
        const auto &nodes = g_.nodes();
        std::vector<std::uint8_t> parents(root + 1, 0), several(root + 1, 0);
        auto parent = [&](std::uint32_t c) {
            if (parents[c] < 2) ++parents[c];
        };
        for (std::uint32_t i = 0; i <= root; ++i) {
            const Graph::Node &n = nodes[i];
            if (!budget_.work(1)) return false;
            if (n.op == Graph::LIT) continue;
            parent(n.a);
            parent(n.b);
            // An upper bound: a conjunction has several clauses unless all
            // but one of them are left out.
            several[i] = n.op == Graph::AND || several[n.a] || several[n.b];
            if (n.op == Graph::OR && several[n.a]) listed_[n.b] = 1;
        }
        for (std::uint32_t i = 0; i < root; ++i) {
            if (parents[i] > 1) listed_[i] = 1;
            if (nodes[i].op == Graph::LIT) listed_[i] = 0;  // as cheap to read as to choose
        }
        return true;
    }

    // What is still to be read: a list of nodes sharing its tails.
    struct Cell {
        std::uint32_t node, next;
    };
    // A choice to come back to: the right operand of a conjunction, or the
    // next clause of a node's list.
    struct Choice {
        std::uint32_t node, rest;  // rest: what follows the node
        std::size_t index;         // the clause of the list taken now
        std::size_t clause, cells;  // the sizes to go back to
        bool list;
    };

    // The clauses of node `top`: into its list in the pool, or into `out`
    // for the root.
    bool search(std::uint32_t top, Clauses *out) {
        const auto &nodes = g_.nodes();
        cells_.clear();
        choices_.clear();
        std::uint32_t rest = cons(top, kNil);
        double objects = double(objects_.fixed);
        for (;;) {
            bool open = true;  // the clause read so far holds no complementary pair
            while (open && rest != kNil) {
                if (!budget_.work(1)) return abandon();
                Cell c = cells_[rest];
                rest = c.next;
                const Graph::Node &n = nodes[c.node];
                if (c.node != top && listed_[c.node]) {
                    const std::vector<Ref> &list = lists_[c.node];
                    choices_.push_back({c.node, rest, 0, clause_.size(), cells_.size(), true});
                    open = !list.empty() && join(list[0]);
                } else if (n.op == Graph::LIT) {
                    open = add(n.a);
                } else if (n.op == Graph::OR) {
                    rest = cons(n.a, cons(n.b, rest));
                } else {
                    choices_.push_back({c.node, rest, 0, clause_.size(), cells_.size(), false});
                    rest = cons(n.a, rest);
                }
            }
            if (open && !(out ? emit(*out, objects) : keep(top))) return abandon();
            if (!backtrack(rest)) break;
        }
        truncate(0);
        return !budget_.stopped();
    }

    // Goes back to the latest choice with an alternative left and takes
    // it; false when none is left, or when the search must stop.
    bool backtrack(std::uint32_t &rest) {
        const auto &nodes = g_.nodes();
        while (!choices_.empty() && !budget_.stopped()) {
            Choice &ch = choices_.back();
            truncate(ch.clause);
            cells_.resize(ch.cells);
            if (!ch.list) {
                rest = cons(nodes[ch.node].b, ch.rest);
                choices_.pop_back();
                return true;
            }
            const std::vector<Ref> &list = lists_[ch.node];
            if (++ch.index >= list.size()) {
                choices_.pop_back();
                continue;
            }
            if (join(list[ch.index])) {
                rest = ch.rest;
                return true;
            }
        }
        return false;
    }

    std::uint32_t cons(std::uint32_t node, std::uint32_t next) {
        cells_.push_back({node, next});
        return std::uint32_t(cells_.size() - 1);
    }

    // Adds literal `l` to the clause read so far; false when its complement
    // is there.
    bool add(Lit l) {
        std::uint8_t sign = is_positive(l) ? 1 : 2;
        std::uint8_t &m = mark_[atom_of(l)];
        if (m == sign) return true;  // in the clause already
        if (m) return false;
        m = sign;
        clause_.push_back(l);
        return true;
    }
    // Adds the literals of clause `c` of a list (a stop of the budget is
    // seen by the caller).
    bool join(const Ref &c) {
        budget_.work(1 + (c.end - c.begin));
        for (std::size_t i = c.begin; i < c.end; ++i)
            if (!add(pool_[i])) return false;
        return true;
    }
    void truncate(std::size_t size) {
        while (clause_.size() > size) {
            mark_[atom_of(clause_.back())] = 0;
            clause_.pop_back();
        }
    }

    // The clause read, into the list of node `top`.
    bool keep(std::uint32_t top) {
        if (!grow(1, clause_.size())) return false;
        std::size_t start = pool_.size();
        pool_.insert(pool_.end(), clause_.begin(), clause_.end());
        lists_[top].push_back({start, pool_.size()});
        return true;
    }

    // The clause read, into the result, once it and the objects made of
    // the result so far are known to fit.
    bool emit(Clauses &out, double &objects) {
        objects += double(objects_.per_clause);
        for (Lit l : clause_) objects += double(objects_.per_literal[atom_of(l)]);
        if (!grow(1, clause_.size())) return false;
        if (double(bytes_) + objects > double(limit_)) return budget_.stop(Outcome::OutOfMemory);
        out.pool.insert(out.pool.end(), clause_.begin(), clause_.end());
        out.begin.push_back(out.pool.size());
        return budget_.work(clause_.size());
    }

    bool abandon() {
        truncate(0);
        return false;
    }

    // Counts `clauses` new clauses of `literals` literals in all against the limit.
    bool grow(std::size_t clauses, std::size_t literals) {
        bytes_ += clauses * sizeof(Ref) + literals * sizeof(Lit);
        return bytes_ <= limit_ || budget_.stop(Outcome::OutOfMemory);
    }

    const Graph &g_;
    Budget &budget_;
    std::size_t limit_, bytes_ = 0;
    const Footprint &objects_;
    std::vector<Lit> pool_;
    std::vector<std::vector<Ref>> lists_;
    std::vector<std::uint8_t> listed_;
    std::vector<Cell> cells_;
    std::vector<Choice> choices_;
    std::vector<Lit> clause_;
    std::vector<std::uint8_t> mark_;  // by atom: 1 positive, 2 negative in clause_
};

}  // namespace

Outcome clausify(const Graph &g, std::uint32_t root, Budget &budget, std::size_t memory_limit,
                 const Footprint &objects, Clauses &out) {
    try {
        Clausifier c(g, budget, memory_limit, objects);
        if (c.run(root, out)) return Outcome::Proved;
    } catch (const std::bad_alloc &) {
        budget.stop(Outcome::OutOfMemory);
    }
    return budget.stopped() ? budget.outcome() : Outcome::OutOfMemory;
}

}  // namespace morvane::clausifier::cnf

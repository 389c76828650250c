#include "prover/clausifier/cnf.hpp"

#include <algorithm>
#include <new>

namespace morvane::clausifier::cnf {

namespace {

// A clause as a range of the shared pool.
struct Ref {
    std::size_t begin, end;
};

// Only literals and disjunctions get a list of clauses of their own; the
// list of a conjunction is the lists of its conjunct nodes one after the
// other, read when needed, so long chains of conjunctions cost no copies.
class Clausifier {
  public:
    Clausifier(const Graph &g, Budget &budget, std::size_t limit, const Footprint &objects)
        : g_(g), budget_(budget), limit_(limit), objects_(objects), lists_(g.nodes().size()), mark_(g.atoms, 0),
          sign_(g.atoms, 0) {}

    bool run(std::uint32_t root, Clauses &out) {
        const auto &nodes = g_.nodes();
        std::vector<Ref> a, b;
        for (std::uint32_t i = 0; i <= root; ++i) {
            const Graph::Node &n = nodes[i];
            if (n.op == Graph::LIT) {
                if (!grow(1, 1)) return false;
                lists_[i].push_back({pool_.size(), pool_.size() + 1});
                pool_.push_back(n.a);
            } else if (n.op == Graph::OR) {
                flatten(n.a, a);
                flatten(n.b, b);
                if (!product(a, b, lists_[i])) return false;
            }
        }
        // The root's clauses, copied out of the pool in order, once the
        // objects made of them are known to fit.
        flatten(root, a);
        std::size_t total = 0;
        double objects = double(objects_.fixed) + double(a.size()) * double(objects_.per_clause);
        for (const Ref &c : a) {
            total += c.end - c.begin;
            for (std::size_t i = c.begin; i < c.end; ++i) objects += double(objects_.per_literal[atom_of(pool_[i])]);
            if (!budget_.work(1 + (c.end - c.begin))) return false;
        }
        if (double(bytes_) + objects > double(limit_)) return budget_.stop(Outcome::OutOfMemory);
        out.pool.reserve(total);
        out.begin.reserve(a.size() + 1);
        for (const Ref &c : a) {
            out.pool.insert(out.pool.end(), pool_.begin() + std::ptrdiff_t(c.begin), pool_.begin() + std::ptrdiff_t(c.end));
            out.begin.push_back(out.pool.size());
        }
        return true;
    }

  private:
    // The clauses of node `i`, in order, into `out` (cleared first).
    void flatten(std::uint32_t i, std::vector<Ref> &out) {
        out.clear();
        stack_.assign(1, i);
        while (!stack_.empty()) {
            std::uint32_t x = stack_.back();
            stack_.pop_back();
            const Graph::Node &n = g_.nodes()[x];
            if (n.op == Graph::AND) {
                stack_.push_back(n.b);
                stack_.push_back(n.a);
            } else {
                out.insert(out.end(), lists_[x].begin(), lists_[x].end());
            }
        }
    }

    // Every clause of `a` joined with every clause of `b`, `a` major.
    bool product(const std::vector<Ref> &a, const std::vector<Ref> &b, std::vector<Ref> &out) {
        for (const Ref &ca : a) {
            // Marks the literals of ca once for all clauses of b.
            if (++stamp_ == 0) {
                std::fill(mark_.begin(), mark_.end(), 0);
                stamp_ = 1;
            }
            for (std::size_t i = ca.begin; i < ca.end; ++i) {
                Lit l = pool_[i];
                mark_[atom_of(l)] = stamp_;
                sign_[atom_of(l)] = std::uint8_t(is_positive(l) ? 1 : 2);
            }
            for (const Ref &cb : b) {
                std::size_t len = ca.end - ca.begin + cb.end - cb.begin;
                if (!budget_.spend(len) || !grow(1, len)) return false;
                std::size_t start = pool_.size();
                for (std::size_t i = ca.begin; i < ca.end; ++i) {
                    Lit l = pool_[i];  // a copy: the pool may move as it grows
                    pool_.push_back(l);
                }
                bool tautology = false;
                for (std::size_t i = cb.begin; i < cb.end; ++i) {
                    Lit l = pool_[i];
                    std::uint32_t at = atom_of(l);
                    if (mark_[at] == stamp_) {
                        if (sign_[at] & (is_positive(l) ? 1 : 2)) continue;  // in the clause already
                        tautology = true;
                        break;
                    }
                    pool_.push_back(l);
                }
                if (tautology)
                    pool_.resize(start);
                else
                    out.push_back({start, pool_.size()});
            }
        }
        return true;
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
    std::vector<std::uint32_t> stack_;
    std::vector<std::uint32_t> mark_;
    std::vector<std::uint8_t> sign_;
    std::uint32_t stamp_ = 0;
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

#include "bindings/prover/clausifier/extract.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kit/node.hpp"
#include "kit/bridge.hpp"
#include "kit/memory.hpp"
#include "kit/nothrow.hpp"
#include "kit/poll.hpp"
#include "kit/walk.hpp"
#include "bindings/prover/clausifier/records.hpp"
#include "prover/clausifier/cnf.hpp"
#include "prover/clausifier/options.hpp"
#include "bindings/prover/clausifier/memo.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "bindings/prover/clausifier/state.hpp"

namespace morvane::clausifier {

namespace {

// The operand of a negation inside a clause must be an atom while
// assertions are enabled; false with AssertionError otherwise.
bool negated_atom_ok(PyObject *operand) {
    if (!S.assertions) return true;
    int k = kind_of(operand);
    if (k == FAILED) return false;
    if (!is_atom(k)) {
        assertion_failed();
        return false;
    }
    return true;
}

// formula_to_clauses: the conjuncts, left to right, then the literals of
// each, gathered in a set.
class Extractor : Walk {
  public:
    PyObject *run(PyObject *formula) {
        std::vector<Ref> conjuncts;
        if (!collect_and(formula, conjuncts)) return nullptr;
        Ref out(PyList_New(0));
        if (!out) return nullptr;
        for (const Ref &conjunct : conjuncts) {
            Ref literals(PySet_New(nullptr));
            if (!literals || !collect_or(conjunct.get(), literals.get())) return nullptr;
            Ref frozen(PyFrozenSet_New(literals.get()));
            bool tautology = false;
            Ref clause(frozen ? new_clause(frozen.get(), &tautology) : nullptr);
            if (!clause) return nullptr;
            if (!tautology && PyList_Append(out.get(), clause.get()) < 0) return nullptr;
        }
        return out.release();
    }

  private:
    bool collect_and(PyObject *f, std::vector<Ref> &out) {
        if (!enter()) return false;
        int k = kind_of(f);
        if (k == FAILED) return false;
        if (k != AND) {
            out.push_back(Ref::borrow(f));
            return true;
        }
        Ref left(left_of(f));
        if (!left || !collect_and(left.get(), out)) return false;
        Ref right(right_of(f));
        return right && collect_and(right.get(), out);
    }

    bool collect_or(PyObject *f, PyObject *literals) {
        if (!enter()) return false;
        int k = kind_of(f);
        if (k == FAILED) return false;
        Ref lit;
        if (k == OR) {
            Ref left(left_of(f));
            if (!left || !collect_or(left.get(), literals)) return false;
            Ref right(right_of(f));
            return right && collect_or(right.get(), literals);
        } else if (k == NOT) {
            Ref op(operand_of(f));
            if (!op || !negated_atom_ok(op.get())) return false;
            lit.reset(new_literal(op.get(), Py_False));
        } else if (is_atom(k)) {
            lit.reset(new_literal(f, Py_True));
        } else {
            raise_class(PyExc_ValueError, "Unexpected formula inside clause: ", f);
            return false;
        }
        return lit && PySet_Add(literals, lit.get()) == 0;
    }
};

// The formula as a cnf::Graph: conjunctions and disjunctions as nodes (a
// node object met again is the same graph node), atoms and negated atoms as
// literals, atoms numbered by equality through the formula store.
struct GraphValue {
    std::uint32_t id = 0;
    std::uint32_t kids[2] = {0, 0};
    int n = 0;
};

class GraphBuilder {
  public:
    cnf::Graph graph;
    std::vector<PyObject *> atoms;  // atom number -> its first object (kept alive by the bridge)
    // What the clauses' records will take: a literal in a clause is a member
    // of the clause's set of literals, and each free variable of its atom
    // one of the clause's set of variables.
    cnf::Footprint footprint{.fixed = 0, .per_clause = options::kClauseBytes, .per_literal = {}};

    int enter(PyObject *node, int, GraphValue &leaf) {
        int k = kind_of(node);
        if (k == FAILED) return walk::kError;
        if (k == AND || k == OR) return k;
        if (is_atom(k)) return literal(node, true, leaf);
        if (k == NOT) {
            Ref op(operand_of(node));
            if (!op || !negated_atom_ok(op.get())) return walk::kError;
            return literal(op.get(), false, leaf);
        }
        raise_class(PyExc_ValueError, "Unsupported formula in CNF distribution: ", node);
        return walk::kError;
    }
    bool kids(PyObject *node, int, walk::Kids &k) {
        int native = ast::kind_of(S.ast, node);
        if (native == ast::AND || native == ast::OR) return walk::kids_of(node, native, walk::Order::FREE, nullptr, k);
        Ref left(left_of(node));
        Ref right(left ? right_of(node) : nullptr);
        if (!right) return false;
        k.hold.reset(PyTuple_Pack(2, left.get(), right.get()));
        if (!k.hold) return false;
        k.arr = &PyTuple_GET_ITEM(k.hold.get(), 0);
        k.n = 2;
        return true;
    }
    int child_ctx(int, Py_ssize_t) { return 0; }
    GraphValue start(int) { return {}; }
    bool combine(GraphValue &acc, const GraphValue &child) {
        acc.kids[acc.n++] = child.id;
        return true;
    }
    bool finish(int kind, GraphValue &acc) {
        acc.id = graph.node(kind == AND ? cnf::Graph::AND : cnf::Graph::OR, acc.kids[0], acc.kids[1]);
        return true;
    }

  private:
    // The free variables of an atom of the formula model's own layout (it
    // carries them); none known of any other.
    static std::size_t free_variable_count(PyObject *atom) {
        int k = ast::kind_of(S.ast, atom);
        if (k != ast::PREDICATE_APP && k != ast::EQUALITY) return 0;
        PyObject *fv = ast::as_node(atom)->fv;
        return fv && PyAnySet_Check(fv) ? std::size_t(PySet_GET_SIZE(fv)) : 0;
    }

    int literal(PyObject *atom, bool positive, GraphValue &leaf) {
        store::Id id = bridge_.intern(atom);
        if (id == store::kNoId) return walk::kError;
        auto [it, added] = numbers_.try_emplace(id, std::uint32_t(atoms.size()));
        if (added) {
            PyObject *first = bridge_.object(id);
            if (!first) return walk::kError;
            atoms.push_back(first);
            graph.atoms = std::uint32_t(atoms.size());
            footprint.fixed += 2 * options::kLiteralBytes;  // its two literals, at most
            footprint.per_literal.push_back(options::kMemberBytes * (1 + free_variable_count(first)));
        }
        leaf.id = graph.literal(cnf::lit(it->second, positive));
        return walk::kLeaf;
    }

    store::Store store_;
    store::Bridge bridge_{S.ast, store_};
    std::unordered_map<store::Id, std::uint32_t> numbers_;
};

// The Clause records of the computed clauses; one Literal record per
// literal, shared by the clauses that hold it.
PyObject *build_clauses(const GraphBuilder &g, const cnf::Clauses &clauses) {
    Ticker ticker(options::kRecordsPerTick);
    std::vector<Ref> literals(std::size_t(g.graph.atoms) * 2), free_vars(literals.size());
    auto literal = [&](cnf::Lit l) -> PyObject * {
        Ref &lit = literals[l];
        if (!lit) {
            lit.reset(new_literal(g.atoms[cnf::atom_of(l)], cnf::is_positive(l) ? Py_True : Py_False));
            if (lit) free_vars[l].reset(PyObject_GetAttr(lit.get(), S.names.free_vars));
            if (!free_vars[l]) lit.reset();
        }
        return lit.get();
    };
    // Appended, not set: the ticks may let other threads run, and they
    // must never meet a list with empty slots.
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        std::size_t b = clauses.begin[i], e = clauses.begin[i + 1];
        if (!ticker.tick()) return nullptr;
        // A clause may hold very many literals: they are made (and their
        // variables gathered) before the tuple is filled, ticking as they go.
        Ref all(e - b == 1 ? nullptr : PySet_New(nullptr));
        if (e - b != 1 && !all) return nullptr;
        for (std::size_t j = b; j < e; ++j) {
            if (!ticker.tick() || !literal(clauses.pool[j])) return nullptr;
            if (all && !Ref(PyNumber_InPlaceOr(all.get(), free_vars[clauses.pool[j]].get()))) return nullptr;
        }
        Ref items(PyTuple_New(Py_ssize_t(e - b)));
        if (!items) return nullptr;
        for (std::size_t j = b; j < e; ++j)
            PyTuple_SET_ITEM(items.get(), Py_ssize_t(j - b), Py_NewRef(literals[clauses.pool[j]].get()));
        Ref fv;
        if (e - b == 1) fv = Ref::borrow(free_vars[clauses.pool[b]].get());
        else fv.reset(PyFrozenSet_New(all.get()));
        Ref set(fv ? PyFrozenSet_New(items.get()) : nullptr);
        Ref clause(set ? new_clause_known(set.get(), fv.get()) : nullptr);
        if (!clause || PyList_Append(out.get(), clause.get()) < 0) return nullptr;
    }
    return out.release();
}

}  // namespace

PyObject *formula_to_clauses(PyObject *formula) { return Extractor().run(formula); }

PyObject *clauses_of_nnf(PyObject *formula) {
    GraphBuilder g;
    GraphValue root;
    if (!walk::fold(formula, g, root)) return nullptr;
    cnf::Clauses clauses;
    Budget budget(signal_poll(), options::kPollInterval);
    Outcome outcome;
    {
        Unlocked unlocked;
        outcome = cnf::clausify(g.graph, root.id, budget, memory_limit(), g.footprint, clauses);
    }
    if (outcome == Outcome::OutOfMemory) return raise_does_not_fit("the clauses of the CNF distribution");
    if (outcome != Outcome::Proved) return raise_for(outcome, " in the CNF distribution");
    return build_clauses(g, clauses);
}

}  // namespace morvane::clausifier

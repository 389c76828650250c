// TableauProver: the bounds, the node counter and prove().
//
// prove() runs the whole expansion in the engine (expansion.hpp) on the
// interned formulas, without the interpreter lock, and then makes the Python
// objects of the result: every node of the tableau, the countermodel of an
// open branch.  When a subclass or an instance replaced `_expand_branch`,
// `_check_clash` or `_next_node_id`, or the bounds are no integers, it goes
// through the prover's own steps instead (steps.cpp); a replaced
// `_extract_countermodel` gets the open branch as a `_BranchState`.
#include <array>
#include <string>
#include <unordered_map>

#include "constructive/tableau/countermodel.hpp"
#include "constructive/tableau/expansion.hpp"
#include "bindings/constructive/tableau/objects.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/gc.hpp"
#include "kit/ordered.hpp"
#include "kit/override.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"

namespace morvane::tableau {

namespace {

// The most nodes a tableau may have: each becomes a Python object, and a
// tree this large already takes several hundred megabytes.
constexpr std::size_t kNodeLimit = 2'000'000;

// A number as an integer, the fraction cut off (bools are numbers too).
nb::object integer(nb::handle value, const char *param) {
    if (!PyNumber_Check(value.ptr()) || PyComplex_Check(value.ptr())) {
        raise_arg_type(param, "int", value.ptr());
        throw nb::python_error();
    }
    return check(PyNumber_Long(value.ptr()));
}

nb::object at_least_one(nb::handle value, const char *param) {
    nb::object v = integer(value, param);
    nb::object one = nb::int_(1);
    int less = PyObject_RichCompareBool(v.ptr(), one.ptr(), Py_LT);
    check(less >= 0);
    return less ? one : v;
}

void check_premises(nb::handle premises) { check(check_list(premises.ptr(), "premises", true)); }

// The value of an integer bound, clamped to 64 bits; false when it is no int.
bool bound_value(nb::handle v, std::int64_t &out) {
    if (!PyLong_Check(v.ptr())) return false;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    check(!(x == -1 && PyErr_Occurred()));
    out = overflow > 0 ? INT64_MAX : overflow < 0 ? INT64_MIN : x;
    return true;
}

// The formulas of one proof: the store, the bridge that fills it from
// Python nodes, and the tableau's view of it.
class Interned {
  public:
    store::Store store;
    // Every instance of a connective is taken apart, as the rules apply to
    // instances of derived classes too.
    store::Bridge bridge{S.ast, store, nullptr, store::Bridge::Options{.by_kind = true}};
    Formulas formulas{store};

    Id intern(nb::handle formula) {
        Id id = bridge.intern(formula.ptr());
        check(id != store::kNoId);
        std::vector<Id> leaves;
        unlocked([&] { return formulas.sync(budget_) && formulas.unknown_leaves(id, leaves, budget_); });
        Ticker ticker(1024);
        for (Id leaf : leaves) {
            check(ticker.tick());
            nb::handle o = object(leaf);
            std::uint8_t flags = 0;
            if (truth(S.is_falsum, o)) flags |= FALSUM;
            if (truth(S.is_verum, o)) flags |= VERUM;
            if (truth(S.is_atomic, o)) flags |= ATOMIC;
            formulas.set_leaf_flags(leaf, flags);
        }
        unlocked([&] { return formulas.finish(id, budget_); });
        return id;
    }

    nb::handle object(Id id) {
        PyObject *o = bridge.object(id);
        check(o != nullptr);
        return o;
    }

  private:
    // Runs a walk of the tableau's view, which touches no Python object,
    // with the lock released; raises when the budget stopped it.
    template <class Walk>
    void unlocked(Walk &&walk) {
        bool done;
        {
            Unlocked unlocked;
            done = walk();
        }
        if (!done) {
            raise_for(budget_.outcome(), " while reading the formulas");
            throw nb::python_error();
        }
    }

    Budget budget_{signal_poll()};
};

// The Python objects of one finished expansion.
class Builder {
  public:
    Builder(Interned &in, const Expansion &ex) : in_(in), ex_(ex) {}

    nb::object world(World w) {
        if (w >= worlds_.size()) worlds_.resize(w + 1);
        if (!worlds_[w].is_valid()) worlds_[w] = new_world(w);
        return worlds_[w];
    }

    // Every node of the tableau, linked into the root's tree.
    nb::object tree(nb::handle target) {
        GcPause pause;
        Ticker ticker(1u << 12);
        const auto &records = ex_.records();
        const auto &clashes = ex_.clashes();
        std::size_t next_clash = 0;
        std::vector<nb::object> children(records.size());
        nb::object root;
        for (std::size_t i = 0; i < records.size(); ++i) {
            check(ticker.tick());
            const Record &r = records[i];
            nb::object id = check(PyLong_FromSize_t(i + 1));
            nb::object sf = i == 0 ? S.signed_formula({S.sign_false, target.ptr(), world(r.formula_world).ptr()})
                                   : signed_formula(r.sign, r.formula, r.formula_world);
            nb::object clash = nb::none();
            if (next_clash < clashes.size() && clashes[next_clash].node == i) clash = message(clashes[next_clash++].clash);
            children[i] = check(PyList_New(0));
            nb::object node = S.node({id.ptr(), sf.ptr(), rule(r).ptr(), world(r.world).ptr(), children[i].ptr(),
                                      r.closed ? Py_True : Py_False, clash.ptr()});
            if (r.parent == kNoParent)
                root = node;
            else
                check(PyList_Append(children[r.parent].ptr(), node.ptr()) == 0);
        }
        return root;
    }

    // The open branch as a _BranchState.
    nb::object state() {
        const Branch &b = ex_.branch();
        nb::list worlds;
        nb::dict rel, t, f;
        nb::object applied = check(PySet_New(nullptr));
        for (World w = 0; w < b.world_count(); ++w) {
            nb::object wo = world(w);
            worlds.append(wo);
            nb::object succ = check(ordered::new_set(nullptr));
            for (World v : b.successors(w)) {
                tick();
                check(ordered::add(succ.ptr(), world(v).ptr()) == 0);
            }
            check(PyDict_SetItem(rel.ptr(), wo.ptr(), succ.ptr()) == 0);
            for (bool sign : {true, false}) {
                nb::object s = check(ordered::new_set(nullptr));
                for (const Branch::Item &it : b.items(sign, w)) {
                    tick();
                    check(ordered::add(s.ptr(), formula(it.formula).ptr()) == 0);
                }
                check(PyDict_SetItem((sign ? t : f).ptr(), wo.ptr(), s.ptr()) == 0);
            }
            for (int k = 0; k < N_PHASES; ++k) {
                const Phase p = Phase(k);
                for (std::uint32_t pos : b.applied(p, w)) {
                    tick();
                    const Branch::Item &it = b.items(is_true_phase(p), w)[pos];
                    nb::handle fo = formula(it.formula);
                    if (!is_per_world(p)) {
                        check(PySet_Add(applied.ptr(), nb::make_tuple(nb::handle(S.tags[p]), fo, wo).ptr()) == 0);
                        continue;
                    }
                    for (std::uint32_t j = 0; j < it.done; ++j)
                        check(PySet_Add(applied.ptr(),
                                        nb::make_tuple(nb::handle(S.tags[p]), fo, wo, world(b.successors(w)[j])).ptr()) == 0);
                }
            }
        }
        return S.state({worlds.ptr(), rel.ptr(), t.ptr(), f.ptr(), applied.ptr()});
    }

    // The model of the open branch when it falsifies the target; None otherwise.
    nb::object countermodel(std::span<const Id> premises, Id target) {
        Model m;
        bool falsified;
        Budget budget(signal_poll());
        {
            Unlocked unlocked;
            m = model_of(ex_.branch(), in_.formulas);
            falsified = falsifies(m, in_.formulas, premises, target, budget);
        }
        if (budget.stopped()) {
            raise_for(budget.outcome(), " while checking the countermodel");
            throw nb::python_error();
        }
        if (!falsified) return nb::none();
        std::vector<nb::object> worlds;
        std::vector<std::vector<nb::object>> valuations(m.worlds);
        for (World w = 0; w < m.worlds; ++w) {
            worlds.push_back(world(w));
            for (Id a : m.atoms[w]) valuations[w].push_back(nb::borrow(formula(a)));
        }
        return fill_model(worlds, m.successors, valuations);
    }

  private:
    nb::handle formula(Id id) { return in_.object(id); }

    nb::object signed_formula(bool sign, Id f, World w) {
        const std::uint64_t key = (std::uint64_t(f) << 33) | (std::uint64_t(w) << 1) | (sign ? 1 : 0);
        auto it = signed_.find(key);
        if (it != signed_.end()) return it->second;
        nb::object sf = S.signed_formula({sign ? S.sign_true : S.sign_false, formula(f).ptr(), world(w).ptr()});
        signed_.emplace(key, sf);
        return sf;
    }

    std::string name(World w) { return "w" + std::to_string(w); }

    // The rule text of a record: made once per label and worlds.
    nb::object rule(const Record &r) {
        const bool two = r.label == Label::F_Imp || r.label == Label::F_Not;
        const bool one = r.label == Label::T_Imp_F || r.label == Label::T_Imp_T;
        const std::uint64_t key = (std::uint64_t(r.label) << 56) | (two ? std::uint64_t(r.formula_world) << 28 : 0) |
                                  (two || one ? r.world : 0);
        auto it = rules_.find(key);
        if (it != rules_.end()) return it->second;
        static const char *const fixed[] = {"Target", "T_And", "F_Or", "T_Not", "F_Imp", "F_Not", "F_And_L", "F_And_R",
                                            "T_Or_L", "T_Or_R", "T_Imp_F", "T_Imp_T", "T_Iff", "F_Iff_L", "F_Iff_R"};
        std::string text = fixed[int(r.label)];
        if (two) text += " (" + name(r.formula_world) + " <= " + name(r.world) + ")";
        if (one) text += " (" + name(r.world) + ")";
        nb::object s = check(PyUnicode_InternFromString(text.c_str()));
        rules_.emplace(key, s);
        return s;
    }

    // The clash message: made once per clash.
    nb::object message(const Clash &c) {
        const std::uint64_t key = (std::uint64_t(c.kind) << 62) | (std::uint64_t(c.world) << 32) |
                                  (c.kind == ClashKind::Complementary ? c.formula : 0);
        auto it = messages_.find(key);
        if (it != messages_.end()) return it->second;
        nb::object text;
        switch (c.kind) {
            case ClashKind::Falsum: text = check(PyUnicode_FromFormat("Falsum bot asserted TRUE at w%u", c.world)); break;
            case ClashKind::Verum: text = check(PyUnicode_FromFormat("Verum top asserted FALSE at w%u", c.world)); break;
            default: {
                nb::object printed =
                    py::text(check(PyObject_CallOneArg(S.printer, formula(c.formula).ptr())), "to_string");
                text = check(PyUnicode_FromFormat("Complementary clash on %U at w%u", printed.ptr(), c.world));
            }
        }
        messages_.emplace(key, text);
        return text;
    }

    Interned &in_;
    const Expansion &ex_;
    std::vector<nb::object> worlds_;
    std::unordered_map<std::uint64_t, nb::object> signed_;
    std::unordered_map<std::uint64_t, nb::object> rules_, messages_;
};

// prove() in the engine.
nb::object prove_in_engine(nb::handle self, nb::handle target, nb::handle premises, Bounds bounds) {
    // The branch state keeps formulas in sets: each must hash, as there.
    for (nb::handle p : premises) check(PyObject_Hash(p.ptr()) != -1 || !PyErr_Occurred());
    check(PyObject_Hash(target.ptr()) != -1 || !PyErr_Occurred());
    Interned in;
    std::vector<Id> ids;
    for (nb::handle p : premises) ids.push_back(in.intern(p));
    const Id goal = in.intern(target);
    const Id falsum = in.intern(S.falsum);
    Budget budget(signal_poll());
    Expansion ex(in.formulas, budget, bounds, kNodeLimit, falsum);
    Outcome outcome;
    {
        Unlocked unlocked;
        outcome = ex.run(ids, goal);
    }
    if (outcome != Outcome::Proved && outcome != Outcome::Failed) {
        if (outcome == Outcome::OutOfMemory && !ex.records().empty())
            PyErr_Format(PyExc_MemoryError, "the tableau grew past %zu nodes", ex.records().size());
        else if (outcome == Outcome::OutOfMemory)
            raise_does_not_fit("the tableau");
        else
            raise_for(outcome, " in the tableau expansion");
        throw nb::python_error();
    }
    Builder build(in, ex);
    nb::object root = build.tree(target);
    set_attr(self, S.names.node_counter, nb::int_(ex.records().size()));
    const bool closed = outcome == Outcome::Proved;
    nb::object model = nb::none();
    if (!closed) {
        int native_extract = is_native(self.ptr(), S.names.extract, S.native_extract);
        check(native_extract >= 0);
        if (native_extract && plain_model_class()) {
            model = build.countermodel(ids, goal);
        } else {
            nb::object state = build.state();
            nb::object candidate = native_extract ? extract_countermodel(self, state)
                                                  : call_method(self, S.names.extract, {state.ptr()});
            nb::object root_world = build.world(0);
            if (!candidate.is_none() && falsified_by(candidate, target, premises, root_world)) model = candidate;
        }
    }
    return make_result(target, premises, root, nb::bool_(closed), model);
}

}  // namespace

void prover_init(nb::handle self, nb::handle max_depth, nb::handle max_worlds) {
    nb::object depth = at_least_one(max_depth, "max_depth");
    nb::object worlds = at_least_one(max_worlds, "max_worlds");
    set_attr(self, S.names.max_depth, depth);
    set_attr(self, S.names.max_worlds, worlds);
    set_attr(self, S.names.node_counter, nb::int_(0));
}

nb::object next_node_id(nb::handle self) {
    nb::object one = nb::int_(1);
    nb::object next = check(PyNumber_Add(attr(self, S.names.node_counter).ptr(), one.ptr()));
    set_attr(self, S.names.node_counter, next);
    return attr(self, S.names.node_counter);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    set_attr(self, S.names.node_counter, nb::int_(0));
    nb::object tuple = premises.is_none() ? nb::object(nb::tuple()) : check(PySequence_Tuple(premises.ptr()));
    Bounds bounds{};
    bool engine = bound_value(attr(self, S.names.max_depth), bounds.max_depth) &&
                  bound_value(attr(self, S.names.max_worlds), bounds.max_worlds);
    for (auto [name, fn] : {std::pair{S.names.expand, S.native_expand}, {S.names.check_clash, S.native_check_clash},
                            {S.names.next_node_id, S.native_next_id}}) {
        if (!engine) break;
        int native = is_native(self.ptr(), name, fn);
        check(native >= 0);
        engine = native != 0;
    }
    return engine ? prove_in_engine(self, target, tuple, bounds) : prove_by_steps(self, target, tuple);
}

nb::object make_result(nb::handle target, nb::handle premises, nb::handle root, nb::handle closed,
                       nb::handle countermodel) {
    nb::object tree = check(PyObject_Vectorcall(S.tree_cls, std::array<PyObject *, 1>{root.ptr()}.data(), 0, S.kw_root));
    return S.result({closed.ptr(), tree.ptr(), countermodel.ptr(), target.ptr(), premises.ptr()});
}

bool falsified_by(nb::handle model, nb::handle target, nb::handle premises, nb::handle root_world) {
    for (nb::handle p : premises)
        if (!is_true(call_method(model, S.names.evaluate, {p.ptr(), root_world.ptr()}))) return false;
    return !is_true(call_method(model, S.names.evaluate, {target.ptr(), root_world.ptr()}));
}

nb::object is_valid(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    return attr(call_method(self, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove), S.names.is_valid);
}

nb::object countermodel(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    return attr(call_method(self, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove), S.names.countermodel);
}

nb::object prove_tableau(nb::handle formula, nb::handle premises, nb::handle max_depth, nb::handle max_worlds) {
    check_premises(premises);
    PyObject *args[] = {max_depth.ptr(), max_worlds.ptr()};
    nb::object prover = check(PyObject_Vectorcall(S.prover_cls, args, 0, S.kw_bounds));
    return call_method(prover, S.names.prove, {formula.ptr(), premises.ptr()}, S.kw_prove);
}

}  // namespace morvane::tableau

/*
 * Carries formulas from Python into the engine and a finished expansion back out. Interned turns a
 * Python formula into an id and flags its leaves; Builder then reads the expansion's records,
 * clashes and open branch and makes the node tree, the branch state or the countermodel from them.
 * Going back from an id relies on the same Interned, whose bridge holds the object for it. One
 * Builder caches World objects, signed formulas and texts, so the results it makes share their
 * worlds. The engine's own walks run with the interpreter lock released, the steps on Python
 * objects with it held.
 */
#include "bindings/constructive/tableau/convert.hpp"

#include <algorithm>
#include <utility>

#include "bindings/constructive/tableau/result.hpp"
#include "constructive/tableau/countermodel.hpp"
#include "constructive/tableau/options.hpp"
#include "kit/binding.hpp"
#include "kit/gc.hpp"
#include "kit/ordered.hpp"
#include "kit/pycall.hpp"

namespace morvane::tableau {

namespace {

std::string name(World w) { return "w" + std::to_string(w); }

}  // namespace

// ---------------------------------------------------------------------------
// Formulas into the engine

Id Interned::intern(nb::handle formula) {
    Id id = bridge.intern(formula.ptr());
    check(id != store::kNoId);
    std::vector<Id> leaves;
    // This walk just gathers leaf ids. Testing the leaves works on Python objects, so it waits for
    // the loop below, where the lock is held again.
    unlocked([&] { return formulas.sync(budget_) && formulas.unknown_leaves(id, leaves, budget_); });
    Ticker ticker(options::kLeafTick);
    for (Id leaf : leaves) {
        check(ticker.tick());
        nb::handle o = object(leaf);
        std::uint8_t flags = 0;
        // The flags are separate bits and may combine. A leaf that passes no test is still
        // recorded, with 0.
        if (holds(S.common->is_falsum, o)) flags |= FALSUM;
        if (holds(S.common->is_verum, o)) flags |= VERUM;
        if (holds(S.common->is_atomic, o)) flags |= ATOMIC;
        formulas.set_leaf_flags(leaf, flags);
    }
    // Comes after the loop, so that the walk up from the leaves finds their flags set.
    unlocked([&] { return formulas.finish(id, budget_); });
    return id;
}

// The result is borrowed: a caller that keeps it takes its own reference, as countermodel() does
// for the valuations.
nb::handle Interned::object(Id id) {
    PyObject *o = bridge.object(id);
    check(o != nullptr);
    return o;
}

// ---------------------------------------------------------------------------
// The expansion back into Python objects

nb::object Builder::world(World w) {
    // Asking for w3 first grows the vector to four slots and fills the last; the others stay
    // invalid until they are asked for.
    if (w >= worlds_.size()) worlds_.resize(w + 1);
    if (!worlds_[w].is_valid()) worlds_[w] = new_world(w);
    return worlds_[w];
}

namespace {

// The records in the order of a walk by levels, each level left to right
// (by record order, which puts every node after its parent and a node's
// children in their order).
std::vector<std::uint32_t> by_levels(const std::vector<Record> &records) {
    // A counting sort by depth. Parents (none, 0, 1, 0) give the levels 0, 1, 2, 1 and the order
    // 0, 1, 3, 2.
    std::vector<std::uint32_t> level(records.size()), first;
    for (std::size_t i = 0; i < records.size(); ++i) {
        level[i] = records[i].parent == kNoParent ? 0 : level[records[i].parent] + 1;
        if (level[i] >= first.size()) first.resize(level[i] + 1, 0);
        ++first[level[i]];
    }
    std::uint32_t at = 0;
    // Turns the counts per level into the first position of each level: 1, 2, 1 becomes 0, 1, 3.
    for (std::uint32_t &n : first) at += std::exchange(n, at);
    std::vector<std::uint32_t> order(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) order[first[level[i]]++] = std::uint32_t(i);
    return order;
}

}  // namespace

nb::object Builder::tree(nb::handle target) {
    GcPause pause;
    Ticker ticker(options::kBuildTick);
    const auto &records = ex_.records();
    const auto &clashes = ex_.clashes();
    std::vector<nb::object> children(records.size());
    nb::object root;
    // The objects are made level by level, each node before its list of
    // children and before a signed formula it is the first to use: in the
    // order the cyclic collector reaches them from the root.  Its passes
    // over the tree then go through memory in the order it was filled, and
    // meet every object after one that refers to it (a large tree made in
    // its own order costs them several times the work).
    for (std::uint32_t i : by_levels(records)) {
        check(ticker.tick());
        const Record &r = records[i];
        // Ids follow the record index, not the order of making: record 0 is node 1, whatever level
        // the others are on.
        nb::object id = check(PyLong_FromSize_t(std::size_t(i) + 1));
        nb::object clash = nb::none();
        // The binary search needs the clashes sorted by node. It stops at the first one not before
        // i, so the test below must still compare the node.
        auto c = std::lower_bound(clashes.begin(), clashes.end(), i,
                                  [](const ClashRecord &k, std::uint32_t node) { return k.node < node; });
        if (c != clashes.end() && c->node == i) clash = message(c->clash);
        // An invalid object means the signed formula has yet to be made. The node then starts with
        // None and gets it afterwards, which keeps the order described above.
        nb::object sf = i == 0 ? nb::object() : known_signed_formula(r.sign, r.formula, r.formula_world);
        nb::object node = S.node({id.ptr(), sf.is_valid() ? sf.ptr() : Py_None, rule(r).ptr(), world(r.world).ptr(),
                                  Py_None, r.closed ? Py_True : Py_False, clash.ptr()});
        if (!sf.is_valid()) {
            // The root's formula is built on the caller's own target object and bypasses the
            // signed_ cache.
            sf = i == 0 ? S.signed_formula({S.sign_false, target.ptr(), world(r.formula_world).ptr()})
                        : signed_formula(r.sign, r.formula, r.formula_world);
            set_attr(node, S.names.signed_formula, sf);
        }
        children[i] = check(PyList_New(0));
        set_attr(node, S.names.children, children[i]);
        // The parent's list exists already, as its level came earlier, and siblings arrive in
        // record order.
        if (r.parent != kNoParent) check(PyList_Append(children[r.parent].ptr(), node.ptr()) == 0);
        if (i == 0) root = node;
    }
    return root;
}

nb::object Builder::state() {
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
                // Applied rules are stored as positions in the item list of the phase's sign, so
                // the sign must be derived from the phase.
                const Branch::Item &it = b.items(is_true_phase(p), w)[pos];
                nb::handle fo = formula(it.formula);
                if (!is_per_world(p)) {
                    check(PySet_Add(applied.ptr(), nb::make_tuple(nb::handle(S.tags[p]), fo, wo).ptr()) == 0);
                    continue;
                }
                // A per-world rule has one entry for each successor handled so far: with done = 2,
                // successors 0 and 1 of w each give a tuple of tag, formula, w and successor.
                for (std::uint32_t j = 0; j < it.done; ++j)
                    check(PySet_Add(applied.ptr(),
                                    nb::make_tuple(nb::handle(S.tags[p]), fo, wo, world(b.successors(w)[j])).ptr()) == 0);
            }
        }
    }
    return S.state({worlds.ptr(), rel.ptr(), t.ptr(), f.ptr(), applied.ptr()});
}

nb::object Builder::countermodel(std::span<const Id> premises, Id target) {
    Model m;
    bool falsified;
    Budget budget(signal_poll());
    {
        Unlocked unlocked;
        falsified = model_of(ex_.branch(), in_.formulas, m, budget) &&
                    falsifies(m, in_.formulas, premises, target, budget);
    }
    // A stopped walk also leaves falsified false, so this test must come before that result is
    // read as "no countermodel".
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

namespace {

// Bit 0 is the sign, bits 1 to 32 the world, the rest the formula: distinct while w fits 32 bits
// and f 31.
std::uint64_t signed_key(bool sign, Id f, World w) {
    return (std::uint64_t(f) << 33) | (std::uint64_t(w) << 1) | (sign ? 1 : 0);
}

}  // namespace

// Looks up without making anything, so that tree() can tell a first use from a later one.
nb::object Builder::known_signed_formula(bool sign, Id f, World w) const {
    auto it = signed_.find(signed_key(sign, f, w));
    return it != signed_.end() ? it->second : nb::object();
}

nb::object Builder::signed_formula(bool sign, Id f, World w) {
    if (nb::object known = known_signed_formula(sign, f, w); known.is_valid()) return known;
    nb::object sf = S.signed_formula({sign ? S.sign_true : S.sign_false, formula(f).ptr(), world(w).ptr()});
    signed_.emplace(signed_key(sign, f, w), sf);
    return sf;
}

// The key holds just what the text shows: the label in the top 8 bits, then up to two worlds of 28
// bits. A T_And at w1 and one at w2 therefore share one string.
nb::object Builder::rule(const Record &r) {
    const bool two = r.label == Label::F_Imp || r.label == Label::F_Not;
    const bool one = r.label == Label::T_Imp_F || r.label == Label::T_Imp_T;
    const std::uint64_t key = (std::uint64_t(r.label) << 56) | (two ? std::uint64_t(r.formula_world) << 28 : 0) |
                              (two || one ? r.world : 0);
    auto it = rules_.find(key);
    if (it != rules_.end()) return it->second;
    // Indexed by the label's number, so the order must match Label. F_Imp from w0 to w2 reads
    // "F_Imp (w0 <= w2)", T_Imp_F at w1 "T_Imp_F (w1)".
    static const char *const fixed[] = {"Target", "T_And", "F_Or", "T_Not", "F_Imp", "F_Not", "F_And_L", "F_And_R",
                                        "T_Or_L", "T_Or_R", "T_Imp_F", "T_Imp_T", "T_Iff", "F_Iff_L", "F_Iff_R"};
    std::string text = fixed[int(r.label)];
    if (two) text += " (" + name(r.formula_world) + " <= " + name(r.world) + ")";
    if (one) text += " (" + name(r.world) + ")";
    nb::object s = check(PyUnicode_InternFromString(text.c_str()));
    rules_.emplace(key, s);
    return s;
}

nb::object Builder::message(const Clash &c) {
    // The formula enters the key for a complementary clash alone, because the other two texts do
    // not name it.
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

}  // namespace morvane::tableau

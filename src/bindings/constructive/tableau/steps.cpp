// The prover's protocol step by step on Python objects.
//
// This is the expansion as the prover's methods describe it: each call of
// `_expand_branch` tests the branch with `self._check_clash`, applies one
// rule instance to the branch state through the state's own methods, takes
// node ids from `self._next_node_id` and hands the child to
// `self._expand_branch`.  `prove` goes this way when a subclass or an
// instance replaced one of those methods (or the bounds are no integers), so
// the replacement sees every call; and a caller may call `_expand_branch`
// with a state of its own.  The sets of a state are read in the order their
// members were added (kit/ordered.hpp), as the engine does, so both ways
// build the same tableau.
#include "bindings/constructive/tableau/steps.hpp"

#include <string>

#include "bindings/constructive/tableau/objects.hpp"
#include "bindings/constructive/tableau/result.hpp"
#include "kit/binding.hpp"
#include "kit/connective.hpp"
#include "kit/containers.hpp"
#include "kit/guard.hpp"
#include "kit/ordered.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"

namespace morvane::tableau {

namespace {

// Python comparison `a op b`.
bool compare(nb::handle a, nb::handle b, int op) {
    // Runs the operands' own comparison, so bounds that are not integers work as well; -1 means
    // that it raised.
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    check(r >= 0);
    return r != 0;
}

nb::object pair(nb::handle a, nb::handle b) { return nb::make_tuple(a, b); }

// depth as an integer: numbers are cut toward zero, anything else refused.
nb::object depth_of(nb::handle depth) {
    // The number test comes first because PyNumber_Long would also parse a string such as "3".
    // Complex numbers pass that test and need their own refusal. 2.7 becomes 2 and -2.7 becomes
    // -2.
    if (!PyNumber_Check(depth.ptr()) || PyComplex_Check(depth.ptr())) {
        raise_arg_type("depth", "int", depth.ptr());
        throw nb::python_error();
    }
    return check(PyNumber_Long(depth.ptr()));
}

// What a rule asks of a formula: its connective and sides.
struct Parts {
    // A kind of -1 means no connective to expand, and both sides stay invalid; a negation fills
    // just `left`.
    int kind = -1;
    nb::object left, right;
    bool right_is_falsum = false;
};

Parts parts_of(nb::handle f) {
    Parts p;
    p.kind = connective::kind(S.ast, f.ptr());
    // -2 reports a Python error, unlike -1, which is an ordinary answer.
    check(p.kind != -2);
    if (p.kind == ast::NOT) {
        p.left = check(connective::operand(S.ast, f.ptr()));
    } else if (p.kind >= 0) {
        p.left = check(connective::left(S.ast, f.ptr(), p.kind));
        p.right = check(connective::right(S.ast, f.ptr(), p.kind));
        // Marks A => falsum, which `takes` then treats as the negation of A.
        if (p.kind == ast::IMPLIES) p.right_is_falsum = holds(S.common->is_falsum, p.right);
    }
    return p;
}

// Decides by shape alone whether a phase handles a formula. An implication goes to the negation
// phases when its right side is falsum and to the implication phases otherwise, so it is never
// expanded under both. The sign plays no part here: `phase` has already picked the table of true
// or false formulas.
bool takes(Phase phase, const Parts &p) {
    const bool negation = p.kind == ast::NOT || (p.kind == ast::IMPLIES && p.right_is_falsum);
    switch (phase) {
        case T_AND: case F_AND: return p.kind == ast::AND;
        case F_OR: case T_OR: return p.kind == ast::OR;
        case T_NOT: case F_NOT: return negation;
        case F_IMP: case T_IMP: return p.kind == ast::IMPLIES && !p.right_is_falsum;
        default: return p.kind == ast::IFF;
    }
}

nb::object implies(nb::handle left, nb::handle right) {
    return check(S.ast->new_binary(ast::IMPLIES, left.ptr(), right.ptr()));
}

// One call of the expansion.
class Step {
  public:
    // The handles are borrowed, so a Step must not outlive the call that made it; just the depth
    // is owned.
    Step(nb::handle self, nb::handle state, nb::handle node, nb::object depth)
        : self_(self), state_(state), node_(node), depth_(std::move(depth)) {}

    // Answers with a pair: (True, None) for a clash, (False, state) for a branch left open,
    // otherwise what the applied rule's subtree gave. The clash test precedes the bounds, so a
    // branch that clashes right at the depth limit still counts as closed.
    nb::object run() {
        nb::object clash = call_method(self_, S.names.check_clash, {state_.ptr()});
        if (!clash.is_none()) {
            // A clash is a triple of world, formula and message, as check_clash builds it; the
            // node keeps the message.
            nb::object message = check(PySequence_GetItem(clash.ptr(), 2));
            set_attr(node_, S.names.is_closed, nb::handle(Py_True));
            set_attr(node_, S.names.clash_details, message);
            return pair(nb::handle(Py_True), nb::none());
        }
        // Read anew in each call that passes the clash test; `phase` relies on it being set.
        max_worlds_ = attr(self_, S.names.max_worlds);
        nb::object max_depth = attr(self_, S.names.max_depth);
        // The two bounds differ at equality. With max_depth 3 and the root at depth 1, rules are
        // applied at depths 1 and 2, and depth 3 is left open. With max_worlds 3, a branch of
        // three worlds goes on, and `phase` merely withholds the rules that would make a fourth.
        if (compare(depth_, max_depth, Py_GE) || compare(world_count(), max_worlds_, Py_GT)) return open();
        // Phases are tried in the order of their enumeration, so an earlier one has priority over
        // a later one. A valid result already covers the whole subtree below, because applying a
        // rule descends; hence the immediate return.
        for (int k = 0; k < N_PHASES; ++k)
            if (nb::object r = phase(Phase(k)); r.is_valid()) return r;
        // No phase has an instance left that it may apply, so the branch stays open.
        return open();
    }

  private:
    nb::object open() {
        // The state goes back with the verdict so that prove_by_steps can read a countermodel from
        // it.
        set_attr(node_, S.names.is_closed, nb::handle(Py_False));
        return pair(nb::handle(Py_False), state_);
    }

    nb::object world_count() { return nb::int_(check_size(PyObject_Size(attr(state_, S.names.worlds).ptr()))); }
    static Py_ssize_t check_size(Py_ssize_t n) {
        check(n >= 0);
        return n;
    }

    // The first instance of `phase` not applied yet, applied; invalid when
    // the phase has none.
    nb::object phase(Phase p) {
        const bool sign = is_true_phase(p);
        nb::object table = attr(state_, sign ? S.names.t_formulas : S.names.f_formulas);
        // A copy of the worlds in their present order. Applying a rule may add a world to the
        // state, but the search returns right after that and starts afresh in the next call.
        nb::object worlds = check(PySequence_List(attr(state_, S.names.worlds).ptr()));
        for (nb::handle w : worlds) {
            nb::object formulas = lookup(table, w);
            if (!formulas.is_valid()) continue;
            for (nb::handle f : members(formulas)) {
                tick();
                Parts parts = parts_of(f);
                if (!takes(p, parts)) continue;
                if (is_per_world(p)) {
                    // Here an instance belongs to a formula and one successor. If w sees w and v,
                    // a true negation at w has two keys, one for each. A successor added later has
                    // a key not yet recorded, so the formula is applied there too.
                    nb::object succ = lookup(attr(state_, S.names.relations), w);
                    if (!succ.is_valid()) continue;
                    for (nb::handle v : members(succ)) {
                        nb::object key = nb::make_tuple(nb::handle(S.tags[p]), f, w, v);
                        if (!applied(key)) return apply(p, key, f, parts, w, v);
                    }
                    // This formula is used up at the present successors; the key without a
                    // successor below is for the other phases.
                    continue;
                }
                nb::object key = nb::make_tuple(nb::handle(S.tags[p]), f, w);
                if (applied(key)) continue;
                // At the world limit the instance is passed over without being marked, and the
                // search goes on with other formulas. With max_worlds 3 and three worlds, 3 < 3
                // fails.
                if (is_world_making(p) && !compare(world_count(), max_worlds_, Py_LT)) continue;
                // These rules have no separate successor, so w stands in for v as well.
                return apply(p, key, f, parts, w, w);
            }
        }
        return nb::object();
    }

    bool applied(nb::handle key) { return contains(attr(state_, S.names.applied_rules), key); }

    void mark(nb::handle state, nb::handle key) {
        check(containers::set_add(attr(state, S.names.applied_rules).ptr(), key.ptr()) == 0);
    }

    void sign_at(nb::handle state, bool sign, nb::handle world, nb::handle formula) {
        call_method(state, sign ? S.names.add_t_formula : S.names.add_f_formula, {world.ptr(), formula.ptr()});
    }

    // Takes an id from the prover, builds the node and hangs it under the current one.
    // `formula_world` is where the signed formula stands and `world` where the rule acts: for a
    // false implication these are w and the new world u.
    nb::object child(bool sign, nb::handle formula, nb::handle formula_world, nb::handle rule, nb::handle world) {
        nb::object id = call_method(self_, S.names.next_node_id, {});
        nb::object node = new_node(id, sign ? S.sign_true : S.sign_false, formula, formula_world, rule, world);
        check(containers::list_append(attr(node_, S.names.children).ptr(), node.ptr()) == 0);
        return node;
    }

    // self._expand_branch(state, child, depth + 1), the node closed as the child.
    nb::object descend(nb::handle state, nb::handle child, bool set_node = true) {
        // Python addition, so the depth cannot overflow.
        nb::object deeper = check(PyNumber_Add(depth_.ptr(), nb::int_(1).ptr()));
        nb::object r = call_method(self_, S.names.expand, {state.ptr(), child.ptr(), deeper.ptr()});
        nb::object closed, open_state;
        unpack(r, closed, open_state);
        // `branch` switches this off, since its node is judged by both sides and not by the first
        // one to return.
        if (set_node) set_attr(node_, S.names.is_closed, closed);
        return pair(closed, open_state);
    }

    static void unpack(nb::handle r, nb::object &a, nb::object &b) {
        // Accepts a tuple, a list or another iterable, as a replaced `_expand_branch` may return.
        // The length is tested before the two items are read, and the borrows take their own
        // references before the temporary tuple goes.
        nb::object items = check(PySequence_Tuple(r.ptr()));
        if (PyTuple_GET_SIZE(items.ptr()) != 2) {
            PyErr_Format(PyExc_ValueError, "expected a pair from _expand_branch, got %zd values",
                         PyTuple_GET_SIZE(items.ptr()));
            throw nb::python_error();
        }
        a = nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0));
        b = nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1));
    }

    nb::object name_of(nb::handle world) { return attr(world, S.names.name); }

    // Carries out one instance. A rule with a single continuation changes the branch state in
    // place and passes that same state on; a branching rule is left to `branch`, which copies it.
    nb::object apply(Phase p, nb::handle key, nb::handle f, const Parts &parts, nb::handle w, nb::handle v) {
        if (is_branching(p)) return branch(p, key, parts, w, v);
        // Marked before descending: the deeper call searches the same state and would otherwise
        // find this instance again and repeat it.
        mark(state_, key);
        nb::object made;
        switch (p) {
            case T_AND:
            case F_OR: {
                // The two rules have one form: a true conjunction makes both sides true, and a
                // false disjunction makes both sides false, at the same world.
                const bool sign = p == T_AND;
                made = child(sign, f, w, S.tags[p], w);
                sign_at(state_, sign, w, parts.left);
                sign_at(state_, sign, w, parts.right);
                break;
            }
            case T_NOT:
                // The node records the negation at w, while its operand becomes false at the
                // successor v. For A => falsum the operand is the left side, so both forms of
                // negation work alike.
                made = child(true, f, w, S.tags[p], v);
                sign_at(state_, false, v, parts.left);
                break;
            case T_IFF: {
                // A true A <=> B becomes A => B and B => A, both true at w; later steps expand
                // them by the rules for implications.
                nb::object i1 = implies(parts.left, parts.right), i2 = implies(parts.right, parts.left);
                sign_at(state_, true, w, i1);
                sign_at(state_, true, w, i2);
                made = child(true, f, w, S.tags[p], w);
                break;
            }
            default: {  // F_IMP, F_NOT: a new world above w
                // The count before the addition numbers the new world. The root is number 0, so
                // with one world present the next is 1.
                const Py_ssize_t n = check_size(PyObject_Size(attr(state_, S.names.worlds).ptr()));
                nb::object u = new_world(std::size_t(n));
                call_method(state_, S.names.add_world, {u.ptr()});
                // A false A => B at w needs a world above w where A is true and B is false, so u
                // is registered and linked before its formulas are signed.
                call_method(state_, S.names.add_relation, {w.ptr(), u.ptr()});
                sign_at(state_, true, u, parts.left);
                // A negation made with NOT has no right side, so falsum takes its place as the
                // false formula at u.
                sign_at(state_, false, u, p == F_IMP ? nb::handle(parts.right) : nb::handle(S.falsum));
                // The label names both worlds, since the rule's effect is the new edge between
                // them.
                nb::object rule = check(PyUnicode_FromFormat("%U (%S <= %S)", S.tags[p], name_of(w).ptr(),
                                                             name_of(u).ptr()));
                made = child(false, f, w, rule, u);
                break;
            }
        }
        return descend(state_, made);
    }

    // Splits the branch in two and closes the node only if both sides close. The mark is set on
    // the state before the copies are made, so that neither side need meet the same instance
    // again.
    nb::object branch(Phase p, nb::handle key, const Parts &parts, nb::handle w, nb::handle v) {
        mark(state_, key);
        struct Side {
            bool sign;
            nb::object formula, world, rule;
        } sides[2];
        // Each case lists the two ways in which the signed formula can hold: a false A & B has a
        // false A or a false B, a true A | B a true A or a true B.
        switch (p) {
            case F_AND:
                sides[0] = {false, parts.left, nb::borrow(w), nb::str("F_And_L")};
                sides[1] = {false, parts.right, nb::borrow(w), nb::str("F_And_R")};
                break;
            case T_OR:
                sides[0] = {true, parts.left, nb::borrow(w), nb::str("T_Or_L")};
                sides[1] = {true, parts.right, nb::borrow(w), nb::str("T_Or_R")};
                break;
            // Acts at the successor v and not at w: there A is false or B is true.
            case T_IMP:
                sides[0] = {false, parts.left, nb::borrow(v),
                            check(PyUnicode_FromFormat("T_Imp_F (%S)", name_of(v).ptr()))};
                sides[1] = {true, parts.right, nb::borrow(v),
                            check(PyUnicode_FromFormat("T_Imp_T (%S)", name_of(v).ptr()))};
                break;
            default:  // F_IFF
                // A false A <=> B has one of its two implications false; each side takes one of
                // them.
                sides[0] = {false, implies(parts.left, parts.right), nb::borrow(w), nb::str("F_Iff_L")};
                sides[1] = {false, implies(parts.right, parts.left), nb::borrow(w), nb::str("F_Iff_R")};
                break;
        }
        nb::object result;
        for (const Side &side : sides) {
            // Each side signs its formula in a copy of its own, so what the left side adds does
            // not reach the right one.
            nb::object copy = call_method(state_, S.names.copy, {});
            sign_at(copy, side.sign, side.world, side.formula);
            nb::object node = child(side.sign, side.formula, side.world, side.rule, side.world);
            result = descend(copy, node, false);
            nb::handle closed = PyTuple_GET_ITEM(result.ptr(), 0);
            // An open side settles the matter: its state is returned as the witness, and after an
            // open left side the right node is not even created.
            if (!is_true(closed)) {
                set_attr(node_, S.names.is_closed, nb::handle(Py_False));
                return pair(nb::handle(Py_False), PyTuple_GET_ITEM(result.ptr(), 1));
            }
        }
        // Both sides came back true, and the node takes over the second side's value as it was
        // given.
        nb::handle closed = PyTuple_GET_ITEM(result.ptr(), 0);
        set_attr(node_, S.names.is_closed, closed);
        return pair(closed, is_true(closed) ? nb::handle(Py_None) : PyTuple_GET_ITEM(result.ptr(), 1));
    }

    // Borrowed from the caller of expand_branch, whose arguments outlast the Step.
    nb::handle self_, state_, node_;
    nb::object depth_;
    nb::object max_worlds_;
};

}  // namespace

nb::object expand_branch(nb::handle self, nb::handle state, nb::handle node, nb::handle depth) {
    // Converted first, so an unusable depth raises before the node or the state is touched, and
    // the later addition works on an integer.
    nb::object d = depth_of(depth);
    // The native step and `self._expand_branch` call each other once per
    // level of the tableau: the stack decides how deep that may go.
    check(check_stack(" in the tableau expansion"));
    // Nothing else may look for signals when every step is a native one.
    check(signals_ok());
    return Step(self, state, node, std::move(d)).run();
}

// Finds the first contradiction, taking the worlds in order, and returns (world, formula, message)
// or None. Within a world a true falsum comes first, then a false verum, then a formula signed
// both ways. Signs at different worlds do not clash: p true at one and false at another is
// allowed.
nb::object check_clash(nb::handle self, nb::handle state) {
    (void)self;
    nb::object worlds = check(PySequence_List(attr(state, S.names.worlds).ptr()));
    nb::object t = attr(state, S.names.t_formulas), f = attr(state, S.names.f_formulas);
    for (nb::handle w : worlds) {
        nb::object trues = lookup(t, w), falses = lookup(f, w);
        // A world without an entry counts as having no formulas of that sign.
        nb::object true_list = trues.is_valid() ? members(trues) : nb::object(nb::list());
        nb::object false_list = falses.is_valid() ? members(falses) : nb::object(nb::list());
        nb::object name = attr(w, S.names.name);
        for (nb::handle x : true_list) {
            tick();
            if (holds(S.common->is_falsum, x))
                return nb::make_tuple(w, x, check(PyUnicode_FromFormat("Falsum bot asserted TRUE at %S", name.ptr())));
        }
        for (nb::handle x : false_list) {
            tick();
            if (holds(S.common->is_verum, x))
                return nb::make_tuple(w, x, check(PyUnicode_FromFormat("Verum top asserted FALSE at %S", name.ptr())));
        }
        // Without false formulas here, no pair of opposite signs can exist.
        if (!falses.is_valid()) continue;
        for (nb::handle x : true_list) {
            tick();
            // Tests each true formula for membership in the false set instead of comparing the two
            // lists pairwise.
            if (contains(falses, x)) {
                // Printed just for the formula that clashes; %U needs a str object.
                nb::object text = py::text(check(PyObject_CallOneArg(S.printer, x.ptr())), "to_string");
                return nb::make_tuple(
                    w, x, check(PyUnicode_FromFormat("Complementary clash on %U at %S", text.ptr(), name.ptr())));
            }
        }
    }
    return nb::none();
}

// Looks for a refutation: premises true and target false at the root world. If the tableau closes,
// no such world exists and the target follows. The root node stands for the false target and takes
// its id before the expansion hands out others.
nb::object prove_by_steps(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object root_world = new_world(0);
    nb::object state = new_state();
    call_method(state, S.names.add_world, {root_world.ptr()});
    for (nb::handle p : premises) call_method(state, S.names.add_t_formula, {root_world.ptr(), p.ptr()});
    call_method(state, S.names.add_f_formula, {root_world.ptr(), target.ptr()});
    nb::object id = call_method(self, S.names.next_node_id, {});
    nb::object target_rule = nb::str("Target");
    nb::object root = new_node(id, S.sign_false, target, root_world, target_rule, root_world);
    nb::object one = nb::int_(1);
    nb::object r = call_method(self, S.names.expand, {state.ptr(), root.ptr(), one.ptr()}, S.kw_expand);
    // `closed` and `open_state` below are borrowed from this tuple, so it must live until the
    // result is made.
    nb::object items = check(PySequence_Tuple(r.ptr()));
    if (PyTuple_GET_SIZE(items.ptr()) != 2) {
        PyErr_SetString(PyExc_ValueError, "expected a pair from _expand_branch");
        throw nb::python_error();
    }
    nb::handle closed = PyTuple_GET_ITEM(items.ptr(), 0), open_state = PyTuple_GET_ITEM(items.ptr(), 1);
    // Set here as well, because a replaced `_expand_branch` may return a verdict without touching
    // the node.
    set_attr(root, S.names.is_closed, closed);
    nb::object model = nb::none();
    // An open verdict without a state leaves nothing to build from, and the result then carries
    // None as its countermodel.
    if (!is_true(closed) && !open_state.is_none()) {
        nb::object candidate = call_method(self, S.names.extract, {open_state.ptr()});
        // A branch cut off by a bound need not give a countermodel: only a
        // model that falsifies the target is reported as one.
        if (!candidate.is_none() && falsified_by(candidate, target, premises, root_world)) model = candidate;
    }
    return make_result(target, premises, root, closed, model);
}

}  // namespace morvane::tableau

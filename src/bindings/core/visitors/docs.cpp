/*
 * Composes the docstrings and text signatures of the visitor classes from string patterns, so that
 * a handler's text is put together from its class and its node kind instead of being written out
 * by hand. `handler_doc` first turns the handler index into a noun phrase, then passes both to the
 * builder for the class, which picks its sentence by node group. The printer is the exception: its
 * middle part comes from a table with one entry per handler. Nothing is cached or changed between
 * calls. The sentences describe behaviour implemented elsewhere, so a change to a handler needs a
 * matching change here.
 */
#include "bindings/core/visitors/docs.hpp"

#include "bindings/core/visitors/internal.hpp"

namespace morvane::visitors {

namespace {

// Groups of node kinds whose handlers work alike.
enum Group { LEAF, APPLICATION, EQUATION, NEGATION, CONNECTIVE, QUANTIFIER, SECOND_ORDER };

Group group_of(int h) {
    switch (h) {
        case ast::VARIABLE:
        case ast::CONSTANT: return LEAF;
        case ast::FUNCTION_APP:
        case ast::PREDICATE_APP: return APPLICATION;
        case ast::EQUALITY: return EQUATION;
        case ast::NOT: return NEGATION;
        case ast::FORALL:
        case ast::EXISTS: return QUANTIFIER;
        // Two ranges are left by now: the binary connectives below H_FORALL_PRED and the
        // second-order quantifiers from it upwards. And (6) gives CONNECTIVE, ForallPred (12)
        // gives SECOND_ORDER. This relies on the handler order, so a new first-order kind without
        // its own case would be described as a connective.
        default: return h < H_FORALL_PRED ? CONNECTIVE : SECOND_ORDER;
    }
}

// "a Variable node", "an And node".
std::string a_node(int h) {
    // The article goes by the first letter, tested against capitals only, because the key names
    // are capitalised class names: "Or" gives "an Or node", "Not" gives "a Not node".
    std::string name = kKeyNames[h];
    bool vowel = std::string("AEIOU").find(name[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + name + " node";
}

// The printer's three forms of each node kind: infix, prefix, LaTeX.
const char *const kForms[N_HANDLERS] = {
    "\"v1\" in infix and prefix, \"v_{1}\" in LaTeX (for id 1)",
    "its name in every notation",
    "\"f(a, b)\" in infix and LaTeX, \"(f a b)\" in prefix; without arguments \"f()\", and \"f\" in prefix",
    "\"P(a, b)\" in infix and LaTeX, \"(P a b)\" in prefix; without arguments the bare name",
    "\"a = b\" in infix and LaTeX, \"(= a b)\" in prefix",
    "infix \"~p\", prefix \"(not p)\", LaTeX \"\\neg p\"; a negated connective keeps its own "
    "parentheses: \"~((p & q))\"",
    "infix \"(p & q)\", prefix \"(and p q)\", LaTeX \"(p \\land q)\"",
    "infix \"(p | q)\", prefix \"(or p q)\", LaTeX \"(p \\lor q)\"",
    "infix \"(p => q)\", prefix \"(=> p q)\", LaTeX \"(p \\implies q)\"",
    "infix \"(p <=> q)\", prefix \"(<=> p q)\", LaTeX \"(p \\iff q)\"",
    "infix \"forall v1 : S, p\", prefix \"(forall (v1 : S) p)\", LaTeX \"\\forall v_{1} : S, p\" "
    "(S the name of the variable's sort)",
    "infix \"exists v1 : S, p\", prefix \"(exists (v1 : S) p)\", LaTeX \"\\exists v_{1} : S, p\" "
    "(S the name of the variable's sort)",
    "infix \"forall_pred X, p\", prefix \"(forall_pred (X) p)\", LaTeX \"\\forall X, p\" (X the variable's name)",
    "infix \"exists_pred X, p\", prefix \"(exists_pred (X) p)\", LaTeX \"\\exists X, p\" (X the variable's name)",
    "infix \"forall_func F, p\", prefix \"(forall_func (F) p)\", LaTeX \"\\forall F, p\" (F the variable's name)",
    "infix \"exists_func F, p\", prefix \"(exists_func (F) p)\", LaTeX \"\\exists F, p\" (F the variable's name)",
};

std::string visitor_doc(int h, const std::string &node) {
    // The split mirrors the kVisitor table, where the first twelve handlers return None and the
    // last four raise.
    if (h >= H_FORALL_PRED)
        return "Handle " + node + ".\n\nRaises NotImplementedError unless a derived class overrides it.";
    return "Handle " + node + " and return the visitor's result for it.\n\nAbstract: a concrete visitor "
           "defines it; reached through super() it returns None.";
}

std::string transformer_doc(int h, const std::string &node) {
    const std::string name = kKeyNames[h];
    // Ends in the middle of a clause, so each text that uses it must go on with a condition and
    // then the "else" part. For Not the pieces read: "Visit `operand`; the node itself when it
    // comes back as the very same object, else a new Not of the result."
    const std::string unchanged = "; the node itself when ";
    const std::string assertion = "\n\nRaises AssertionError (with assertions enabled) when ";
    switch (group_of(h)) {
        case LEAF: return "Return the " + name + " node itself: a leaf is never rebuilt.";
        case APPLICATION:
            return "Visit every argument in order" + unchanged +
                   "each comes back as the very same object, else a new " + name +
                   " over the results that are terms.\n\nRaises InvalidFormulaError (arity) when a result "
                   "is not a term.";
        case EQUATION:
            return "Visit `left`, then `right`" + unchanged + "both come back as the very same objects, else a "
                   "new Equality of the results." + assertion + "a result is not a Term.";
        case NEGATION:
            return "Visit `operand`" + unchanged + "it comes back as the very same object, else a new Not of "
                   "the result." + assertion + "the result is not a Formula.";
        // Four kinds share this text, so the class name is spliced in; the equation case can spell
        // out Equality because it is the only kind in its group.
        case CONNECTIVE:
            return "Visit `left`, then `right`" + unchanged + "both come back as the very same objects, else a "
                   "new " + name + " of the results." + assertion + "a result is not a Formula.";
        case QUANTIFIER:
            return "Visit the bound `variable`, then `body`" + unchanged +
                   "both come back as the very same objects, else a new " + name + " of the results." +
                   assertion + "the variable does not come back as a Variable or the body as a Formula.";
        case SECOND_ORDER:
            return "Visit `body` only" + unchanged + "it comes back as the very same object, else a new " + name +
                   " over the same variable and the new body." + assertion + "the result is not a Formula.";
    }
    // The switch covers each enumerator, but an enum variable may hold other values, and running
    // off the end of a function that returns a value is undefined behaviour.
    return {};
}

// Depth and size: what the number is made of, for each group.
std::string measure_doc(bool depth, int h, const std::string &node) {
    std::string what = depth ? "depth" : "size";
    std::string head = (depth ? "Depth of " : "Size of ") + node + ": ";
    std::string body;
    switch (group_of(h)) {
        // Returns early because a leaf has no children, so the closing paragraph about a child's
        // result would not apply.
        case LEAF: return head + "1.";
        case APPLICATION:
            // By these rules f(a, b) over two constants has depth 1 + 1 = 2 and size 1 + 1 + 1 =
            // 3, while f() measures 1 either way.
            body = depth ? "1 when it has no arguments, else 1 + the largest depth of its arguments"
                         : "1 + the sum of its arguments' sizes";
            break;
        case EQUATION:
        case CONNECTIVE:
            body = depth ? "1 + the larger depth of its sides (`right` is visited first)"
                         : "1 + the sizes of `left` and `right` (`left` is visited first)";
            break;
        case NEGATION: body = "1 + the " + what + " of `operand`"; break;
        case QUANTIFIER:
            // The two measures treat the bound variable differently. For a quantifier over P(v1),
            // whose depth and size are both 2, the depth is 1 + 2 = 3 but the size is 1 + 1 + 2 =
            // 4.
            body = depth ? "1 + the depth of `body` (the bound variable is not visited)"
                         : "1 + the sizes of the bound `variable` and of `body`";
            break;
        case SECOND_ORDER: body = "1 + the " + what + " of `body` (the bound variable is not visited)"; break;
    }
    return head + body + ".\n\nRaises TypeError when a child's " + what + " is neither a number nor None.";
}

// Each text says whether the set is new or the child's own object, since a caller that changes a
// shared set changes the child's result too.
std::string free_vars_doc(int h, const std::string &node) {
    const std::string head = "Free variables of " + node + ": ";
    const std::string refuse = "\n\nRaises TypeError when a child's result is not a set (or None).";
    switch (group_of(h)) {
        case LEAF:
            return head + (h == ast::VARIABLE ? "a new set holding the variable itself, whatever its kind."
                                              : "a new empty set.");
        case APPLICATION:
            return head + "a new set, the union of those of its arguments (the symbol is not visited).";
        case EQUATION:
        case CONNECTIVE: return head + "a new set, the union of those of `left` and `right`." + refuse;
        case NEGATION: return head + "those of `operand`, the same set object." + refuse;
        case QUANTIFIER:
            // With a body P(v1, v2) under a quantifier binding v1, the body's set {v1, v2} becomes
            // {v2}.
            return head + "a new set, those of `body` without the bound variable (which is not visited)." + refuse;
        case SECOND_ORDER:
            return head + "those of `body`, the same set object (predicate and function variables are never "
                          "collected)." + refuse;
    }
    return {};
}

// Any index other than VARIABLE gets the quantifier wording, so call it only for the variable
// handler and for handlers that bind a variable; And, for instance, would be described as having a
// bound variable.
std::string substitution_doc(int h, const std::string &node) {
    if (h == ast::VARIABLE) return "The term `mapping` holds for the variable, else the variable itself.";
    return "Substitute into " + node + ": a new " + std::string(kKeyNames[h]) +
           " whose body is substituted without the bound variable's own entry; the bound variable is "
           "first renamed to a fresh one (one above the largest id in sight) when a replacement would be "
           "captured.\n\nRaises AssertionError (with assertions enabled) when the body does not come back "
           "as a Formula.";
}

}  // namespace

// `h` must lie in 0 to N_HANDLERS - 1: it indexes the name and form tables with no range check.
std::string handler_doc(DocClass c, int h) {
    std::string node = a_node(h);
    switch (c) {
        case D_VISITOR: return visitor_doc(h, node);
        case D_TRANSFORMER: return transformer_doc(h, node);
        case D_DEPTH: return measure_doc(true, h, node);
        case D_SIZE: return measure_doc(false, h, node);
        case D_FREE_VARS: return free_vars_doc(h, node);
        case D_SUBSTITUTION: return substitution_doc(h, node);
        case D_EXPORT: {
            // The table entries carry no final full stop because it is added here.
            std::string doc = "Text of " + node + " in the printer's notation: " + kForms[h] + ".";
            // Constants and applications can come out as a bare name, hence the type error
            // paragraph. A variable gets neither ending, as it has no children to print and its
            // text is built from its id.
            if (h == ast::CONSTANT || group_of(h) == APPLICATION)
                doc += "\n\nRaises TypeError when a name returned bare is neither a str nor None.";
            else if (h != ast::VARIABLE)
                doc += "\n\nChildren are printed through `visit`, in the same notation.";
            return doc;
        }
    }
    return {};
}

// Returns string literals, which live as long as the program, so the caller frees nothing;
// `handler_doc` returns a string whose buffer lasts only as long as that object.
const char *init_doc(DocClass c) {
    switch (c) {
        case D_SUBSTITUTION:
            return "A transformer that replaces free occurrences of the keys of `mapping` (a dict from "
                   "Variable to term, kept by reference and never changed) by their terms.\n\nRaises "
                   "TypeError when `mapping` is not exactly a dict.";
        case D_EXPORT:
            return "A printer in `notation`: \"infix\", \"prefix\" or \"latex\".\n\nRaises TypeError when "
                   "`notation` is not exactly a str, ValueError \"Unsupported notation: ...\" for any other "
                   "string.";
        default: return nullptr;
    }
}

// Has to answer nullptr for the same classes as `init_doc`, so a class that gains an initialiser
// needs a case in both. The `$self` spelling is CPython's text signature convention for the
// parameter that is bound automatically.
const char *init_signature(DocClass c) {
    switch (c) {
        case D_SUBSTITUTION: return "($self, mapping)";
        case D_EXPORT: return "($self, notation='infix')";
        default: return nullptr;
    }
}

}  // namespace morvane::visitors

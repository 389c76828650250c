/*
 * Turns a model into plain dictionaries or lines of text, and a World into its short forms.
 * `to_dict` and `to_string` share the same helpers, which fetch names and formula texts and sort
 * them, because sets have no fixed order and the output should not vary with it. The order of
 * `worlds` itself is kept. Nothing here changes the model.
 */
#include "bindings/constructive/zelvik/render.hpp"

#include "bindings/constructive/zelvik/model.hpp"
#include "kit/binding.hpp"

namespace morvane::zelvik {

using py::lookup;

// ---------------------------------------------------------------------------
// Renderings

namespace {

nb::object name_of(nb::handle world) { return attr(world, S.names.name); }

// Sorts in place and hands the same list back; names that cannot be compared with each other raise
// TypeError.
nb::object sorted_list(nb::object list) {
    check(PyList_Sort(list.ptr()) == 0);
    return list;
}

// The names of the successors of `w`, sorted.
nb::object successor_names(nb::handle relations, nb::handle w) {
    // A world without an entry gives an empty list, not itself as in `accessible_worlds`.
    nb::list out;
    if (nb::object succ = lookup(relations, w); succ.is_valid())
        for (nb::handle v : items(succ)) {
            tick();
            out.append(name_of(v));
        }
    return sorted_list(out);
}

// The printer's texts of the formulas of V(w), sorted.
nb::object valuation_texts(nb::handle valuations, nb::handle w) {
    nb::list out;
    if (nb::object val = lookup(valuations, w); val.is_valid())
        for (nb::handle f : items(val)) {
            tick();
            out.append(check(PyObject_CallOneArg(S.printer, f.ptr())));
        }
    return sorted_list(out);
}

// Joining accepts only str items, so a world whose name is not a str raises TypeError here.
nb::object join(const char *sep, nb::handle list) { return check(PyUnicode_Join(nb::str(sep).ptr(), list.ptr())); }

}  // namespace

nb::object to_dict(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    nb::object valuations = attr(self, S.names.valuations);
    nb::dict d;
    nb::list names;
    for (nb::handle w : worlds) {
        tick();
        names.append(name_of(w));
    }
    d["worlds"] = names;
    nb::dict rel;
    // Keyed by name: if two worlds share one, the later replaces the earlier here, while the
    // "worlds" list shows both.
    for (nb::handle w : worlds) check(PyDict_SetItem(rel.ptr(), name_of(w).ptr(), successor_names(relations, w).ptr()) == 0);
    d["relations"] = rel;
    nb::dict val;
    for (nb::handle w : worlds) check(PyDict_SetItem(val.ptr(), name_of(w).ptr(), valuation_texts(valuations, w).ptr()) == 0);
    d["valuations"] = val;
    return d;
}

nb::object to_string(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    nb::object valuations = attr(self, S.names.valuations);
    nb::list lines;
    lines.append(nb::str("Zelvik Model (W, <=, V):"));
    nb::list names;
    for (nb::handle w : worlds) {
        tick();
        names.append(name_of(w));
    }
    // Without worlds the line reads "Worlds: empty"; joining an empty list would leave it blank.
    nb::object listed = PyList_GET_SIZE(names.ptr()) ? join(", ", names) : nb::object(nb::str("empty"));
    lines.append(check(PyUnicode_FromFormat("  Worlds: %U", listed.ptr())));
    lines.append(nb::str("  Accessibility Relation (<=):"));
    // A world a that sees a and b gives "a <= {a, b}". An empty successor set shows as {}, whereas
    // an empty valuation below is spelled out as {empty}.
    for (nb::handle w : worlds)
        lines.append(check(PyUnicode_FromFormat("    %S <= {%U}", name_of(w).ptr(),
                                                join(", ", successor_names(relations, w)).ptr())));
    lines.append(nb::str("  Valuations V(w):"));
    for (nb::handle w : worlds) {
        nb::object texts = valuation_texts(valuations, w);
        nb::object shown = PyList_GET_SIZE(texts.ptr()) ? join(", ", texts) : nb::object(nb::str("empty"));
        lines.append(check(PyUnicode_FromFormat("    V(%S) = {%U}", name_of(w).ptr(), shown.ptr())));
    }
    return join("\n", lines);
}

// Hands back the name object itself; Python's `str()` raises TypeError if that is not a str.
nb::object world_str(nb::handle self) { return attr(self, S.names.name); }

// `%S` formats both fields with `str()`, so id 1 and name w give World(id=1, name=w).
nb::object world_repr(nb::handle self) {
    return check(PyUnicode_FromFormat("World(id=%S, name=%S)", attr(self, S.names.id).ptr(),
                                      attr(self, S.names.name).ptr()));
}


}  // namespace morvane::zelvik

#include "prover/engine/clausify.hpp"

#include <algorithm>
#include <iterator>

#include "kit/memory.hpp"
#include "kit/stack.hpp"
#include "prover/engine/options.hpp"

namespace morvane::prover {

namespace {

using options::kDistributeLimit;
constexpr std::uint64_t kCountCap = options::kClauseCountCap;

std::uint64_t capped_mul(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kCountCap / b ? kCountCap : a * b;
}

}  // namespace

std::uint32_t Clausifier::make(Kind kind, bool positive, Id atom) {
    nodes_.push_back(Node{kind, positive, atom, 0, 0});
    return std::uint32_t(nodes_.size() - 1);
}

// A conjunction or disjunction of the last `count` results: nested ones of
// the same kind are flattened, falsum and verum fold away.  (A chain of one
// connective comes here whole, as the operands chain() found; the parts
// flattened here are made otherwise, as an equivalence's conjunction or a
// quantified body is.)  When the first part is one of the same kind whose
// kids end the kid list, the new node extends that list in place instead
// of copying it.
std::uint32_t Clausifier::build(Kind kind, std::size_t count) {
    const Kind unit = kind == Kind::And ? Kind::True : Kind::False;  // neutral
    const Kind zero = kind == Kind::And ? Kind::False : Kind::True;  // absorbing
    constexpr std::uint32_t kNone = ~std::uint32_t(0);
    std::uint32_t extended = kNone;  // the first part, extended in place
    std::vector<std::uint32_t> parts;
    bool absorbed = false;
    for (std::size_t i = results_.size() - count; i < results_.size(); ++i) {
        std::uint32_t r = results_[i];
        const Node &n = nodes_[r];
        if (n.kind == unit) continue;
        if (n.kind == zero) {
            absorbed = true;
            break;
        }
        if (n.kind == kind) {
            if (parts.empty() && extended == kNone && n.count > 0 && n.first + n.count == kids_.size()) {
                extended = r;
                continue;
            }
            for (std::uint32_t k = 0; k < n.count; ++k) parts.push_back(kids_[n.first + k]);
        } else {
            parts.push_back(r);
        }
    }
    results_.resize(results_.size() - count);
    if (absorbed) return make(zero);
    if (extended != kNone) {
        if (parts.empty()) return extended;
        const std::uint32_t first = nodes_[extended].first, had = nodes_[extended].count;
        std::uint32_t n = make(kind);
        nodes_[n].first = first;
        nodes_[n].count = had + std::uint32_t(parts.size());
        kids_.insert(kids_.end(), parts.begin(), parts.end());
        return n;
    }
    if (parts.empty()) return make(unit);
    if (parts.size() == 1) return parts[0];
    std::uint32_t n = make(kind);
    nodes_[n].first = std::uint32_t(kids_.size());
    nodes_[n].count = std::uint32_t(parts.size());
    kids_.insert(kids_.end(), parts.begin(), parts.end());
    return n;
}

Sym Clausifier::made_symbol(const char *stem, std::uint32_t &serial) {
    Sym s = terms_.fresh_symbol();
    names_.emplace(s, stem + std::to_string(++serial));
    return s;
}

void Clausifier::bind(Id var, Id value) {
    auto [it, fresh] = innermost_.try_emplace(var, std::uint32_t(env_.size()));
    env_.push_back({var, value, fresh ? kNoEntry : it->second});
    it->second = std::uint32_t(env_.size() - 1);
}

void Clausifier::unbind_to(std::size_t size) {
    while (env_.size() > size) {
        const Binding &b = env_.back();
        if (b.hidden == kNoEntry) innermost_.erase(b.var);
        else innermost_[b.var] = b.hidden;
        env_.pop_back();
    }
}

Id Clausifier::resolve(Id var) {
    if (auto it = innermost_.find(var); it != innermost_.end()) return env_[it->second].value;
    auto it = free_.find(var);
    if (it != free_.end()) return it->second;
    // A free variable of the formula: universal in a premise, and so
    // existential, a Skolem constant, in the negated goal.
    Sym sort = terms_[var].s[0];
    Id t = goal_ ? terms_.store().constant(sort, made_symbol("sk", skolems_)) : fresh_var(sort);
    free_.emplace(var, t);
    return t;
}

Id Clausifier::term(Id t) {
    meter_.step();
    const store::Node &n = terms_[t];
    switch (n.op) {
        case Op::Variable: return resolve(t);
        case Op::Constant: return terms_.store().constant(n.s[0], n.s[1]);
        case Op::FunctionApp: break;
        default: throw Unsupported{n.op};
    }
    if (!(n.flags & store::HAS_VARIABLE)) {
        if (auto it = canon_.find(t); it != canon_.end()) return it->second;
    }
    if (stack_exhausted()) terms_.too_deep();
    auto span = terms_.store().args(t);
    std::vector<Id> args(span.begin(), span.end());
    for (Id &a : args) a = term(a);
    // Making the node may grow the store: read what is needed first.
    const store::Node m = terms_[t];
    Id made = terms_.store().function(m.s[1], m.s[2], args, m.s[0]);
    if (!(m.flags & store::HAS_VARIABLE)) canon_.emplace(t, made);
    return made;
}

Id Clausifier::atom(Id a, bool &is_bot, bool &is_top) {
    const store::Node &n = terms_[a];
    is_bot = is_top = false;
    if (n.op == Op::PredicateApp) {
        if (n.s[2] == special_.zero && (n.s[1] == special_.bot || n.s[1] == special_.top)) {
            (n.s[1] == special_.bot ? is_bot : is_top) = true;
            return kNoId;
        }
        auto span = terms_.store().args(a);
        std::vector<Id> args(span.begin(), span.end());
        for (Id &x : args) x = term(x);
        const store::Node &m = terms_[a];
        return terms_.store().predicate(m.s[1], m.s[2], args);
    }
    throw Unsupported{n.op};
}

// Engine variables by index, each once.
void Clausifier::sort_vars(std::vector<Id> &vars) {
    std::sort(vars.begin(), vars.end(), [&](Id x, Id y) { return terms_.var_index(x) < terms_.var_index(y); });
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
}

// Free input variables of a formula or term, sorted; remembered per node,
// except for the links of a chain of negations and quantifiers below its
// top: a chain of n quantifiers would hold n sets of up to n variables.
const std::vector<Id> &Clausifier::free_vars(Id root) {
    static const std::vector<Id> none;
    if (!(terms_[root].flags & store::HAS_VARIABLE)) return none;
    if (auto it = fv_.find(root); it != fv_.end()) return it->second;
    std::vector<std::pair<Id, bool>> stack{{root, false}};
    std::vector<Id> kids, bound;
    while (!stack.empty()) {
        meter_.step();
        auto [id, expanded] = stack.back();
        if (fv_.count(id)) {
            stack.pop_back();
            continue;
        }
        const store::Node &n = terms_[id];
        if (n.op == Op::Variable) {
            remember(id, {id});
            stack.pop_back();
            continue;
        }
        if (n.op == Op::Not || (store::is_quantifier_op(n.op) && terms_[n.a].op == Op::Variable)) {
            // Those of the chain's end less the variables bound on the way.
            const Id end = chain_end(id, false, bound);
            const bool open = terms_[end].flags & store::HAS_VARIABLE;
            if (open && !fv_.count(end)) {
                stack.emplace_back(end, false);
                continue;
            }
            stack.pop_back();
            const std::vector<Id> &below = open ? fv_.find(end)->second : none;
            meter_.step(std::uint32_t(std::min<std::size_t>(below.size(), ~std::uint32_t(0) >> 1)));
            std::sort(bound.begin(), bound.end());
            std::vector<Id> out;
            std::set_difference(below.begin(), below.end(), bound.begin(), bound.end(), std::back_inserter(out));
            remember(id, std::move(out));
            continue;
        }
        terms_.store().children(id, kids);
        if (!expanded) {
            stack.back().second = true;
            for (Id k : kids)
                if ((terms_[k].flags & store::HAS_VARIABLE) && !fv_.count(k)) stack.emplace_back(k, false);
            continue;
        }
        stack.pop_back();
        std::vector<Id> out;
        for (Id k : kids) {
            if (!(terms_[k].flags & store::HAS_VARIABLE)) continue;
            const auto &sub = fv_[k];
            out.insert(out.end(), sub.begin(), sub.end());
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        if (store::is_quantifier_op(n.op)) out.erase(std::remove(out.begin(), out.end(), n.a), out.end());
        remember(id, std::move(out));
    }
    return fv_[root];
}

// Remembers the free variables of `f`.  Whenever the sets remembered have
// doubled in bytes since the last look, they may double again before the
// next: that much must still fit in memory, or the work stops.
const std::vector<Id> &Clausifier::remember(Id f, std::vector<Id> vars) {
    constexpr std::size_t kEntryBytes = 64;  // a set's place in the table, about
    fv_bytes_ += kEntryBytes + vars.capacity() * sizeof(Id);
    const std::vector<Id> &kept = fv_[f] = std::move(vars);
    if (fv_bytes_ > fv_next_look_) {
        fv_next_look_ = 2 * fv_bytes_;
        if (!memory_fits(double(fv_bytes_))) budget_.halt(Outcome::OutOfMemory);
    }
    return kept;
}

// The end of the chain of negations and quantifiers (over a variable) that
// starts at `link`: the first node below it that is no link or has no
// variable, or (unless `to_the_end`) whose free variables are remembered.
// `bound` gets the variables the chain's quantifiers bind, top down.
Id Clausifier::chain_end(Id id, bool to_the_end, std::vector<Id> &bound) {
    bound.clear();
    for (bool top = true;; top = false) {
        meter_.step();
        const store::Node &n = terms_[id];
        if (!(n.flags & store::HAS_VARIABLE)) return id;
        if (!top && !to_the_end && fv_.count(id)) return id;
        if (n.op == Op::Not) {
            id = n.a;
        } else if (store::is_quantifier_op(n.op) && terms_[n.a].op == Op::Variable) {
            bound.push_back(n.a);
            id = n.b;
        } else {
            return id;
        }
    }
}

// The Skolem term of the variable of an existential `quantifier` that no
// chain being converted leads to: a new function over the engine variables
// in what its free variables stand for.  Those of the quantifiers below it
// in the same chain follow from these (see chain_args_), so this starts
// the chain.
Id Clausifier::skolem(Id quantifier) {
    std::vector<Id> bound;
    const Id end = chain_end(quantifier, true, bound);
    const std::vector<Id> &below = free_vars(end);
    // The free variables of each link are those of the end less the
    // variables bound from there down: a quantifier's variable occurs free
    // in its body when the end has it and no quantifier further down binds
    // it again.
    std::vector<std::pair<Id, std::uint32_t>> places;  // variable, place in the chain
    places.reserve(bound.size());
    for (std::uint32_t i = 0; i < bound.size(); ++i) places.emplace_back(bound[i], i);
    std::sort(places.begin(), places.end());
    chain_free_.assign(bound.size(), 0);
    for (std::size_t i = 0; i < places.size(); ++i) {
        meter_.step();
        if (i + 1 < places.size() && places[i + 1].first == places[i].first) continue;  // bound again below
        chain_free_[places[i].second] = std::binary_search(below.begin(), below.end(), places[i].first);
    }
    std::sort(bound.begin(), bound.end());
    std::vector<Id> args;
    for (Id v : below) {
        meter_.step();
        if (!std::binary_search(bound.begin(), bound.end(), v)) terms_.variables(resolve(v), args);
    }
    sort_vars(args);
    chain_args_ = args;
    chain_at_ = 1;
    return skolem_term(terms_[quantifier].a, args);
}

Id Clausifier::skolem_term(Id var, const std::vector<Id> &args) {
    Sym sort = terms_[var].s[0];
    Sym name = made_symbol("sk", skolems_);
    if (args.empty()) return terms_.store().constant(sort, name);
    return terms_.store().function(name, terms_.arity_symbol(std::uint32_t(args.size())), args, sort);
}

// The operands, left to right, of the chain of conjunctions or
// disjunctions (`kind`) that `formula` at `positive` heads, each with its
// sign: a subformula that makes a node of the same kind at its sign (a
// conjunction, a negated disjunction or implication under a conjunction,
// say) is part of the chain, every other one an operand.
void Clausifier::chain(Id formula, bool positive, Kind kind, std::vector<std::pair<Id, bool>> &out) {
    out.clear();
    std::vector<std::pair<Id, bool>> stack{{formula, positive}};
    while (!stack.empty()) {
        meter_.step();
        auto [id, pos] = stack.back();
        stack.pop_back();
        const store::Node &n = terms_[id];
        if (n.op == Op::Not) {
            stack.emplace_back(n.a, !pos);
            continue;
        }
        const bool binary = n.op == Op::And || n.op == Op::Or || n.op == Op::Implies;
        const Kind made = (n.op == Op::And) == pos ? Kind::And : Kind::Or;
        if (!binary || made != kind) {
            out.emplace_back(id, pos);
            continue;
        }
        stack.emplace_back(n.b, pos);
        stack.emplace_back(n.a, n.op == Op::Implies ? !pos : pos);
    }
}

// Negation normal form of `formula` at `positive`, with an explicit stack:
// input formulas may nest very deep.
bool Clausifier::nnf(Id formula, bool positive, std::uint32_t &root) {
    // Literal: a literal of the atom `id`.  Scope: binds the variables of a
    // definition (scopes_[count]).  Define: the converted side on top of the
    // results becomes a definition, `positive` the sign of its name there.
    enum class T : std::uint8_t { Convert, Build, PopEnv, Literal, Scope, Define };
    struct Task {
        T type;
        bool positive;
        Kind kind;
        Id id;
        std::uint32_t count;
    };
    std::vector<Task> tasks{{T::Convert, positive, Kind::Lit, formula, 0}};
    results_.clear();
    chain_next_ = kNoId;
    auto convert = [&](Id id, bool pos) { tasks.push_back({T::Convert, pos, Kind::Lit, id, 0}); };
    auto combine = [&](Kind k, std::uint32_t count) { tasks.push_back({T::Build, true, k, kNoId, count}); };
    // The name of a side of an equivalence, kNoId for a side that is a
    // literal; `flip` when the side is the name's negation.  A side met for
    // the first time gets its definition, converted after the tasks pushed
    // so far, within its own scope.
    auto name = [&](Id side, bool &flip) -> Id {
        flip = false;
        while (terms_[side].op == Op::Not) {
            side = terms_[side].a;
            flip = !flip;
        }
        if (terms_[side].op == Op::PredicateApp) return kNoId;
        const std::vector<Id> vars = free_vars(side);
        Sym symbol;
        if (auto it = named_.find(side); it != named_.end()) {
            symbol = it->second;
        } else {
            symbol = made_symbol("def", definitions_);
            named_.emplace(side, symbol);
            std::vector<std::pair<Id, Id>> scope;
            std::vector<Id> zs;
            for (Id v : vars) {
                zs.push_back(fresh_var(terms_[v].s[0]));
                scope.emplace_back(v, zs.back());
            }
            Id head = terms_.store().predicate(symbol, terms_.arity_symbol(std::uint32_t(zs.size())), zs);
            scopes_.push_back(std::move(scope));
            tasks.push_back({T::PopEnv, true, Kind::Lit, kNoId, std::uint32_t(env_.size())});
            tasks.push_back({T::Define, true, Kind::Lit, head, 0});  // def | ~side
            convert(side, false);
            tasks.push_back({T::Define, false, Kind::Lit, head, 0});  // ~def | side
            convert(side, true);
            tasks.push_back({T::Scope, true, Kind::Lit, kNoId, std::uint32_t(scopes_.size() - 1)});
        }
        std::vector<Id> args;
        for (Id v : vars) args.push_back(resolve(v));
        return terms_.store().predicate(symbol, terms_.arity_symbol(std::uint32_t(args.size())), args);
    };
    while (!tasks.empty()) {
        if (!budget_.work()) return false;
        Task task = tasks.back();
        tasks.pop_back();
        // Whether this goes on with the chain whose Skolem arguments are at hand.
        const bool chained = task.type == T::Convert && task.id == chain_next_;
        chain_next_ = kNoId;
        if (task.type == T::Build && task.kind == Kind::Forall) {
            std::uint32_t body = results_.back();
            if (nodes_[body].kind == Kind::True || nodes_[body].kind == Kind::False) continue;
            std::uint32_t q = make(Kind::Forall, true, task.id);
            nodes_[q].first = std::uint32_t(kids_.size());
            nodes_[q].count = 1;
            kids_.push_back(body);
            results_.back() = q;
            continue;
        }
        if (task.type == T::Build) {
            results_.push_back(build(task.kind, task.count));
            continue;
        }
        if (task.type == T::PopEnv) {
            unbind_to(task.count);
            continue;
        }
        if (task.type == T::Literal) {
            results_.push_back(make(Kind::Lit, task.positive, task.id));
            continue;
        }
        if (task.type == T::Scope) {
            const auto &scope = scopes_[task.count];
            for (auto [var, value] : scope) bind(var, value);
            continue;
        }
        if (task.type == T::Define) {
            std::uint32_t side = results_.back();
            results_.back() = make(Kind::Lit, task.positive, task.id);
            results_.push_back(side);
            definitions_made_.push_back(build(Kind::Or, 2));
            continue;
        }
        const Id id = task.id;
        const bool pos = task.positive;
        const store::Node n = terms_[id];
        const Kind conj = pos ? Kind::And : Kind::Or, disj = pos ? Kind::Or : Kind::And;
        switch (n.op) {
            case Op::PredicateApp: {
                bool bot, top;
                Id a = atom(id, bot, top);
                if (bot || top) results_.push_back(make((bot != pos) ? Kind::True : Kind::False));
                else results_.push_back(make(Kind::Lit, pos, a));
                break;
            }
            case Op::Not:
                if (chained) chain_next_ = n.a;
                convert(n.a, !pos);
                break;
            case Op::And:
            case Op::Or:
            case Op::Implies: {  // an implication a -> b as ~a | b
                // The operands of the whole chain of this connective, one
                // node of them all: a chain nested on either side then
                // takes room and time linear in its length.  Tasks run
                // last-in first-out: the leftmost operand is converted first.
                const Kind kind = n.op == Op::And ? conj : disj;
                chain(id, pos, kind, operands_);
                combine(kind, std::uint32_t(operands_.size()));
                for (std::size_t i = operands_.size(); i-- > 0;) convert(operands_[i].first, operands_[i].second);
                break;
            }
            case Op::Iff: {  // (~a | b) & (a | ~b), the sides named
                bool flip[2];
                const Id sides[2] = {n.a, n.b};
                const Id names[2] = {name(n.a, flip[0]), name(n.b, flip[1])};
                auto side = [&](int k, bool p) {
                    if (names[k] == kNoId) convert(sides[k], p);
                    else tasks.push_back({T::Literal, p != flip[k], Kind::Lit, names[k], 0});
                };
                combine(conj, 2);
                combine(disj, 2);
                side(1, !pos);
                side(0, pos);
                combine(disj, 2);
                side(1, pos);
                side(0, !pos);
                break;
            }
            case Op::Forall:
            case Op::Exists: {
                if (terms_[n.a].op != Op::Variable) throw Unsupported{terms_[n.a].op};
                const bool universal = (n.op == Op::Forall) == pos;
                Id value;
                if (universal) {
                    value = fresh_var(terms_[n.a].s[0]);
                    // An engine variable the rest of the chain's free variables stand for.
                    if (chained && chain_free_[chain_at_++]) chain_args_.push_back(value);
                } else if (chained) {
                    value = skolem_term(n.a, chain_args_);
                    ++chain_at_;
                } else {
                    value = skolem(id);
                }
                if (chained || !universal) chain_next_ = n.b;
                tasks.push_back({T::PopEnv, pos, Kind::Lit, kNoId, std::uint32_t(env_.size())});
                if (universal) tasks.push_back({T::Build, pos, Kind::Forall, value, 1});
                bind(n.a, value);
                convert(n.b, pos);
                break;
            }
            default: throw Unsupported{n.op};
        }
    }
    root = results_.back();
    return true;
}

std::uint64_t Clausifier::count(std::uint32_t n) {
    if (counts_.size() < nodes_.size()) counts_.resize(nodes_.size(), ~std::uint64_t(0));
    if (counts_[n] != ~std::uint64_t(0)) return counts_[n];
    if (stack_exhausted()) terms_.too_deep();
    const Node &node = nodes_[n];
    std::uint64_t c = 0;
    switch (node.kind) {
        case Kind::Lit: c = 1; break;
        case Kind::True: c = 0; break;
        case Kind::False: c = 1; break;
        case Kind::Forall: c = count(kids_[node.first]); break;
        case Kind::And:
            for (std::uint32_t k = 0; k < node.count; ++k) c = std::min(kCountCap, c + count(kids_[node.first + k]));
            break;
        case Kind::Or:
            c = 1;
            for (std::uint32_t k = 0; k < node.count; ++k) c = capped_mul(c, count(kids_[node.first + k]));
            break;
    }
    counts_[n] = c;
    return c;
}

// The free variables of a node: those of its literals less those its
// universal quantifiers bind.
void Clausifier::vars_of(std::uint32_t root, std::vector<Id> &out) {
    std::vector<std::uint32_t> stack{root};
    std::vector<Id> bound;
    while (!stack.empty()) {
        const Node &n = nodes_[stack.back()];
        stack.pop_back();
        if (n.kind == Kind::Lit) terms_.variables(n.atom, out);
        if (n.kind == Kind::Forall) bound.push_back(n.atom);
        if (n.kind != Kind::Lit)
            for (std::uint32_t k = 0; k < n.count; ++k) stack.push_back(kids_[n.first + k]);
    }
    sort_vars(out);
    sort_vars(bound);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](Id v) { return std::binary_search(bound.begin(), bound.end(), v, [&](Id x, Id y) {
                                 return terms_.var_index(x) < terms_.var_index(y);
                             }); }),
              out.end());
}

void Clausifier::cnf(std::uint32_t n, std::vector<std::vector<Literal>> &out) {
    if (stack_exhausted()) terms_.too_deep();
    if (!budget_.work()) return;
    const Node node = nodes_[n];
    switch (node.kind) {
        case Kind::Lit: out.push_back({Literal{node.atom, node.positive}}); return;
        case Kind::True: return;
        case Kind::False: out.emplace_back(); return;
        case Kind::And:
            for (std::uint32_t k = 0; k < node.count; ++k) cnf(kids_[node.first + k], out);
            return;
        case Kind::Forall: cnf(kids_[node.first], out); return;
        case Kind::Or: disjunction(node, out); return;
    }
}

// Out of line, so that its many locals stay out of the frames of cnf(),
// which recurses as deep as conjunctions and quantifiers nest.
[[gnu::noinline]] void Clausifier::disjunction(const Node &node, std::vector<std::vector<Literal>> &out) {
    // Name the disjuncts with most clauses (the first of equals first) until
    // distributing stays small: the product of what is left unnamed, with
    // the products of each tail of that order made once.
    std::vector<std::uint32_t> parts(kids_.begin() + node.first, kids_.begin() + node.first + node.count);
    std::vector<std::uint32_t> order;  // places of the parts of more than one clause
    std::uint64_t rest = 1;            // the product of the other parts
    for (std::uint32_t i = 0; i < parts.size(); ++i) {
        const std::uint64_t c = count(parts[i]);
        if (c > 1) order.push_back(i);
        else rest = capped_mul(rest, c);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return count(parts[a]) > count(parts[b]); });
    std::vector<std::uint64_t> tail(order.size() + 1, rest);  // tail[k]: the product unnamed after k names
    for (std::size_t k = order.size(); k-- > 0;) tail[k] = capped_mul(tail[k + 1], count(parts[order[k]]));
    for (std::size_t k = 0; k < order.size() && tail[k] > kDistributeLimit; ++k) {
        // d(x1, ..., xn) stands for the disjunct: ~d | disjunct.
        std::uint32_t named = parts[order[k]];
        std::vector<Id> vars;
        vars_of(named, vars);
        Sym name = made_symbol("def", definitions_);
        Id d = terms_.store().predicate(name, terms_.arity_symbol(std::uint32_t(vars.size())), vars);
        std::vector<std::vector<Literal>> body;
        cnf(named, body);
        for (auto &clause : body) {
            clause.insert(clause.begin(), Literal{d, false});
            emit(clause, Rule::Definition);
        }
        parts[order[k]] = make(Kind::Lit, true, d);
    }
    std::vector<std::vector<Literal>> product{{}};
    for (std::uint32_t part : parts) {
        std::vector<std::vector<Literal>> sub, next;
        cnf(part, sub);
        if (sub.size() == 1) {  // one clause: appended in place, not copied with every part
            for (auto &left : product) left.insert(left.end(), sub[0].begin(), sub[0].end());
            continue;
        }
        for (const auto &left : product)
            for (const auto &right : sub) {
                next.push_back(left);
                next.back().insert(next.back().end(), right.begin(), right.end());
            }
        product.swap(next);
        if (product.empty()) return;
    }
    for (auto &c : product) out.push_back(std::move(c));
}

void Clausifier::emit(std::vector<Literal> &lits, Rule rule) {
    Renamer renamer(terms_, nullptr);
    renamer.reset(0, 0);
    for (Literal &l : lits) l.atom = renamer.apply(l.atom, 0);
    clauses_.add(lits, renamer.count(), rule, kNoClause, kNoClause, origin_, goal_);
}

bool Clausifier::add(Id formula, bool goal, std::uint32_t origin) {
    goal_ = goal;
    origin_ = origin;
    rule_ = goal ? Rule::NegatedGoal : Rule::Axiom;
    unbind_to(0);
    free_.clear();
    std::uint32_t root;
    if (!nnf(formula, !goal, root)) return false;
    std::vector<std::vector<Literal>> out;
    cnf(root, out);
    if (budget_.stopped()) return false;
    for (auto &clause : out) emit(clause, rule_);
    define();
    return !budget_.stopped();
}

void Clausifier::define() {
    std::vector<std::vector<Literal>> out;
    for (std::uint32_t root : definitions_made_) {
        out.clear();
        cnf(root, out);
        for (auto &clause : out) emit(clause, Rule::Definition);
    }
    definitions_made_.clear();
}

}  // namespace morvane::prover

"""Formula printer: the text of a term or formula in infix, prefix or LaTeX notation."""

from morvane.core.ast import Formula, Term

def to_string(formula: Formula | Term, notation: str = "infix") -> str: ...

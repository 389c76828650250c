"""Every extension module of the package, in the order they can be imported."""

MODULES = [
    "morvane.core.sorts",
    "morvane.core.exceptions",
    "morvane.core.signature",
    "morvane.core.ast",
    "morvane.core.visitors",
    "morvane.core.parser",
    "morvane.core.substitutions",
    "morvane.sol.ast_ext",
    "morvane.constructive.common",
    "morvane.constructive.tornel",
    "morvane.constructive.prefix",
    "morvane.constructive.matrix",
    "morvane.constructive.tessar",
    "morvane.constructive.zelvik",
    "morvane.constructive.tableau",
    "morvane.prover.clausifier",
    "morvane.config",
    "morvane.prover.proof",
    "morvane.prover.engine",
    "morvane.constructive.resolution",
]

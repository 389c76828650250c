import sys

import pytest


@pytest.fixture
def deep_recursion_limit():
    """Lets interpreter recursion run deep, so only the C-level guards stand
    between a deep tree and the end of the stack."""
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    try:
        yield
    finally:
        sys.setrecursionlimit(old)

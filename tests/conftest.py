import sys

import pytest
from hypothesis import settings

from deep import SANITIZED

# Under the address sanitizer the searches run several times slower and the
# memory bounds of the tests cannot apply (an address-space limit stops the
# sanitizer): the random examples are the same at every run, so that one
# drawn example whose search only the machine's memory bounds cannot make a
# run take minutes.  The ordinary runs keep drawing new ones.
if SANITIZED:
    settings.register_profile("sanitized", derandomize=True)
    settings.load_profile("sanitized")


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

import itertools
import os
import secrets

import pytest

from region_format import region_exists, remove_leftover

_counter = itertools.count()


def unique_region_name(label: str = "t") -> str:
    return f"vorn-{label}-{os.getpid()}-{next(_counter)}-{secrets.token_hex(4)}"


@pytest.fixture
def region_name(request):
    """A region name no other test uses; the test must leave nothing behind under it."""
    name = unique_region_name(request.node.name[:24].replace("[", "-").replace("]", ""))
    yield name
    if region_exists(name):
        remove_leftover(name)
        pytest.fail(f"{name} was left behind")

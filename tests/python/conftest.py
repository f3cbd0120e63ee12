import itertools
import os
import secrets

import pytest

_counter = itertools.count()


def unique_region_name(label: str = "t") -> str:
    return f"vorn-{label}-{os.getpid()}-{next(_counter)}-{secrets.token_hex(4)}"


@pytest.fixture
def region_name(request):
    """A region name no other test uses; the test must leave nothing behind under it."""
    name = unique_region_name(request.node.name[:24].replace("[", "-").replace("]", ""))
    yield name
    path = f"/dev/shm/{name}"
    if os.path.exists(path):
        os.unlink(path)
        pytest.fail(f"{path} was left behind")

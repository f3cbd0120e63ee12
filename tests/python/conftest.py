import itertools
import os
import secrets

import pytest

from common import POINTS, make_server, opened
from region_format import region_path

_counter = itertools.count()


def unique_region_name(label: str = "t") -> str:
    return f"vorn-{label}-{os.getpid()}-{next(_counter)}-{secrets.token_hex(4)}"


@pytest.fixture
def region_name(request):
    """A region name no other test uses; the test must leave nothing behind under it."""
    name = unique_region_name(request.node.name[:24].replace("[", "-").replace("]", ""))
    yield name
    path = region_path(name)
    if os.path.exists(path):
        os.unlink(path)
        pytest.fail(f"{path} was left behind")


@pytest.fixture
def server_arguments():
    """Server.create's arguments for the server fixture; a test file overrides this to change them."""
    return {"streams": [POINTS]}


@pytest.fixture
def server(region_name, server_arguments):
    """A server holding the test's region, destroyed when the test ends."""
    server = make_server(region_name, **server_arguments)
    yield server
    server.destroy()


@pytest.fixture
def client(server, region_name):
    """A client open on the server fixture's region, closed when the test ends."""
    client = opened(region_name)
    yield client
    client.close()

import pytest

import vorn_core
from bridge_processes import BridgeProcesses
from ci_skips import pytest_make_collect_report, pytest_runtest_makereport  # noqa: F401
from common import POINTS, make_server, opened, unique_region_name
from region_format import region_exists, remove_leftover
from view_processes import ViewProcesses


@pytest.fixture
def region_name(request):
    """A region name no other test uses; the test must leave nothing behind under it."""
    name = unique_region_name(request.node.name[:24].replace("[", "-").replace("]", ""))
    yield name
    if region_exists(name):
        remove_leftover(name)
        pytest.fail(f"{name} was left behind")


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


@pytest.fixture
def open_pair(region_name):
    """Makes a server with the given streams under the test's region name and a
    client of it; both are closed when the test ends, however it ends."""
    made = []

    def make(streams, **create):
        server = vorn_core.Server()
        made.append(server)
        assert server.create(region_name, streams=streams, **create)
        client = vorn_core.Client()
        made.append(client)
        assert client.open(region_name)
        return server, client

    yield make
    for each in made:
        each.close() if isinstance(each, vorn_core.Client) else each.destroy()


@pytest.fixture
def names():
    """The bridge tests' region A, region B and key; nothing may be left under either region's name."""
    a, b = unique_region_name("bridge-a"), unique_region_name("bridge-b")
    yield a, b, f"vorn-test/{a}"
    for name in (a, b):
        if region_exists(name):
            remove_leftover(name)
            pytest.fail(f"{name} was left behind")


@pytest.fixture
def processes(tmp_path, names):
    """The bridge tests' child processes, each stopped at the end however the test ends."""
    yield from stopped_at_end(BridgeProcesses(tmp_path))


@pytest.fixture
def view_processes(tmp_path, region_name):
    """vorn-view's tests' processes, stopped before region_name checks that nothing is left."""
    yield from stopped_at_end(ViewProcesses(tmp_path))


def stopped_at_end(children):
    try:
        yield children
    finally:
        children.stop_all()

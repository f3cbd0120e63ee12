"""Integer arguments outside their parameter's range raise ArgumentRangeError,
which names the argument and its range, and nothing runs."""

import numpy as np
import pytest

import vorn_core

U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


def create(value, argument):
    return lambda server, client, frame: server.create("unused", **{argument: value})


# (call, argument, value, largest accepted value)
CASES = [
    *[
        (create(value, argument), argument, value, U32_MAX)
        for argument in (
            "slots",
            "reader_slots",
            "static_bytes_cap",
            "frame_bytes_cap",
            "control_per_reader",
        )
        for value in (-1, 2**32, 1 << 40)
    ],
    (lambda s, c, f: s.append_stream(f, -1, b"", 0), "stream_id", -1, U32_MAX),
    (lambda s, c, f: s.append_stream(f, 0, b"", 2**32), "elem_count", 2**32, U32_MAX),
    (lambda s, c, f: s.append_buffer(f, 2**32, b"", 0), "stream_id", 2**32, U32_MAX),
    (lambda s, c, f: s.append_buffer(f, 0, b"", -5), "elem_count", -5, U32_MAX),
    (lambda s, c, f: s.reserve_stream(f, 0, -1, 0), "nbytes", -1, U32_MAX),
    (lambda s, c, f: s.poll_control(-1), "max_messages", -1, U32_MAX),
    (lambda s, c, f: s.reap_stale_readers(2**64, 0), "now_ticks", 2**64, U64_MAX),
    (lambda s, c, f: s.reap_stale_readers(0, -1), "timeout_ticks", -1, U64_MAX),
    (lambda s, c, f: c.send_control(2**32, b""), "type", 2**32, U32_MAX),
    (lambda s, c, f: c.send_control_empty(-1), "type", -1, U32_MAX),
    (lambda s, c, f: vorn_core.dtype_to_string(-1), "dtype_code", -1, U32_MAX),
    (lambda s, c, f: vorn_core.layout_to_string(2**32), "layout_code", 2**32, U32_MAX),
]


@pytest.mark.parametrize(
    ("call", "argument", "value", "largest"),
    CASES,
    ids=[f"{argument}={value}" for _, argument, value, _ in CASES],
)
def test_an_out_of_range_int_names_its_argument_and_changes_nothing(
    server, client, call, argument, value, largest
):
    frame = server.begin_frame()
    before = server.get_header_info()
    with pytest.raises(vorn_core.ArgumentRangeError) as raised:
        call(server, client, frame)
    assert str(raised.value) == f"{argument} must be an int from 0 to {largest}, not {value}"
    assert server.get_header_info() == before
    assert client.is_open()


def test_the_error_is_both_a_type_error_and_an_overflow_error():
    assert issubclass(vorn_core.ArgumentRangeError, TypeError)
    assert issubclass(vorn_core.ArgumentRangeError, OverflowError)
    with pytest.raises(OverflowError, match="^max_messages "):
        vorn_core.Server().poll_control(-1)


@pytest.mark.parametrize("value", [U32_MAX, True, np.uint32(7), np.int64(7)])
def test_ints_in_range_of_any_int_kind_reach_the_method(client, value):
    assert client.send_control(value, b"") is True


@pytest.mark.parametrize(
    ("value", "kind"),
    [(1.0, "float"), ("1", "str"), (None, "NoneType"), (np.float64(1.0), "numpy.float64")],
)
def test_values_of_another_kind_are_a_type_error_that_names_the_argument(client, value, kind):
    with pytest.raises(TypeError) as raised:
        client.send_control(value, b"")
    assert not isinstance(raised.value, vorn_core.ArgumentRangeError)
    assert str(raised.value) == f"type must be an int, not {kind}"

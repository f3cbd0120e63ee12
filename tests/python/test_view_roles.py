"""How vorn-view decides to show each stream, what arrays it makes of their
records, and the rates it lists for the streams it does not draw."""

import numpy as np
import pytest

import vorn_core
from vorn_tools.stream_kinds import Flags, image_stream, points_stream, signal_stream
from vorn_tools.view.stream_rates import WINDOW_S, StreamRates
from vorn_tools.view.stream_roles import (
    SIGNAL_VALUES,
    Role,
    cloud,
    eye_on,
    image_pixels,
    roles_of,
    signal_values,
)


def listed(entry: dict) -> dict:
    """A stream as the binding lists it, from the dict that created it."""
    info = dict(entry)
    info["dtype"] = vorn_core.dtype_to_string(entry["dtype_code"])
    info.setdefault("layout", "vector")
    if not info.get("extra"):
        info.pop("extra", None)
    return info


def plain(name: str, dtype_code: int, components: int, size: int, extra: bytes = b"") -> dict:
    entry = {"id": 9, "name": name, "dtype_code": dtype_code, "components": components}
    return listed(entry | {"bytes_per_elem": components * size, "extra": extra})


@pytest.mark.parametrize(
    "stream, flags, role",
    [
        (listed(image_stream(1, "camera", 4, 2)), Flags.parse(), Role.IMAGE),
        (listed(points_stream(1, "cloud")), Flags.parse(), Role.POINTS),
        (listed(signal_stream(1, "pose", "f64", 7)), Flags.parse(), Role.SIGNAL),
        (plain("pose", vorn_core.DT_F64, 7, 8), Flags.parse(), Role.UNDECIDED),
        (plain("raw", vorn_core.DT_BF16, 1, 2), Flags.parse(), Role.LISTED),
        (plain("wide", vorn_core.DT_F32, SIGNAL_VALUES + 1, 4), Flags.parse(), Role.LISTED),
        (plain("opaque", vorn_core.DT_U8, 1, 1, b"user bytes"), Flags.parse(), Role.UNDECIDED),
        (plain("camera", vorn_core.DT_U8, 3, 1), Flags.parse(["camera=4x2"]), Role.IMAGE),
        (plain("lidar", vorn_core.DT_F32, 4, 4), Flags.parse(points=["lidar=x,y,z,i"]), Role.POINTS),
    ],
    ids=["image", "points", "signal", "undescribed numbers", "bfloat16", "too wide", "opaque extra",
         "image flag", "points flag"],
)  # fmt: skip
def test_each_stream_gets_a_role(stream, flags, role):
    said = []
    (found,) = roles_of([stream], flags, said.append)
    assert found.role is role
    assert said == []


@pytest.mark.parametrize(
    "stream, flags",
    [
        (plain("camera", vorn_core.DT_U8, 1, 1), Flags.parse(["camera=4x2"])),
        (
            listed(image_stream(1, "camera", 4, 2)) | {"components": 1, "bytes_per_elem": 1},
            Flags.parse(),
        ),
    ],
    ids=["flag", "extra"],
)
def test_a_kind_that_contradicts_its_stream_is_said_and_the_stream_listed(stream, flags):
    said = []
    (found,) = roles_of([stream], flags, said.append)
    assert found.role is Role.LISTED
    assert len(said) == 1 and "camera" in said[0] and "\n" not in said[0]


@pytest.mark.parametrize(
    "elem_count, role", [(1, Role.SIGNAL), (2, Role.SIGNAL), (3, Role.LISTED), (4096, Role.LISTED)]
)
def test_an_undescribed_stream_is_plotted_when_its_first_frame_holds_a_few_numbers(
    elem_count, role
):
    (found,) = roles_of([plain("pose", vorn_core.DT_F64, 7, 8)], Flags.parse(), print)
    assert found.settle(elem_count) is True
    assert found.role is role
    assert found.settle(1) is False and found.role is role


def test_image_records_become_pixels_of_their_shape():
    (rgb,) = roles_of([listed(image_stream(1, "camera", 4, 2))], Flags.parse(), print)
    record = np.arange(4 * 2 * 3, dtype=np.uint8)
    pixels = image_pixels(rgb, record.tobytes(), 8)
    assert pixels.shape == (2, 4, 3) and pixels[1, 0].tolist() == [12, 13, 14]
    (depth,) = roles_of([listed(image_stream(1, "depth", 3, 2, "16UC1"))], Flags.parse(), print)
    values = np.arange(6, dtype=np.uint16) * 1000
    assert image_pixels(depth, values.tobytes(), 6).tolist() == [
        [0, 1000, 2000],
        [3000, 4000, 5000],
    ]
    with pytest.raises(ValueError, match="holds 7 pixels"):
        image_pixels(rgb, record[:21].tobytes(), 7)


@pytest.mark.parametrize(
    "fields, colours",
    [(("x", "y", "z"), None), (("x", "y", "z", "r", "g", "b"), [[255, 0, 128], [0, 255, 255]])],
    ids=["plain", "coloured"],
)
def test_cloud_records_become_positions_and_their_colours(fields, colours):
    (found,) = roles_of([listed(points_stream(1, "cloud", fields))], Flags.parse(), print)
    rows = [[1, 2, 3, 1.0, 0.0, 0.5], [4, 5, 6, 0.0, 2.0, 1.0]]  # 2.0 is beyond full and clipped
    record = np.array([row[: len(fields)] for row in rows], np.float32)
    positions, found_colours = cloud(found, record.tobytes(), 2)
    assert positions.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert (None if found_colours is None else found_colours.tolist()) == colours


def test_signal_records_become_their_numbers():
    (found,) = roles_of([listed(signal_stream(1, "count", "u32", 2))], Flags.parse(), print)
    values = signal_values(found, np.array([7, 9], np.uint32).tobytes(), 1)
    assert values.dtype == np.float64 and values.tolist() == [7.0, 9.0]


def test_a_listed_stream_rate_is_the_producers_rate_times_its_share_of_sampled_frames():
    rates = StreamRates()
    assert rates.rate("blob").frames_per_s is None
    # A producer at 100 frames/s, sampled every 10th frame; blob rides in every other sample.
    for sample in range(int(WINDOW_S * 10) + 2):
        carried = {"blob": 4096} if sample % 2 == 0 else {}
        rates.add(sample / 10, sample * 10, carried | {"pose": 56})
    blob, pose = rates.rate("blob"), rates.rate("pose")
    assert blob.bytes_per_frame == 4096 and blob.frames_per_s == pytest.approx(50.0)
    assert pose.bytes_per_frame == 56 and pose.frames_per_s == pytest.approx(100.0)
    assert rates.rate("never").bytes_per_frame is None


@pytest.mark.parametrize(
    "positions, target",
    [
        ([[0, 0, 0], [2, 4, 6]], (1, 2, 3)),
        ([[5, 5, 5]], (5, 5, 5)),
        ([[np.nan, 0, 0], [-1, -1, -1], [1, 1, 1]], (0, 0, 0)),
    ],
    ids=["box", "one point", "not a number left out"],
)
def test_a_cloud_is_framed_from_outside_looking_at_its_centre(positions, target):
    eye = eye_on(np.array(positions, np.float32))
    assert eye.look_target == pytest.approx(target)
    finite = np.array([p for p in positions if np.isfinite(p).all()], np.float64)
    radius = max(np.linalg.norm(finite.max(axis=0) - finite.min(axis=0)) / 2, 1e-3)
    distance = np.linalg.norm(np.array(eye.position) - np.array(target))
    assert distance == pytest.approx(2.5 * radius)
    assert eye.position[2] > target[2]  # from above, z being up


@pytest.mark.parametrize(
    "arguments, reason",
    [
        (["--image", "camera=640by480"], "is not STREAM=WIDTHxHEIGHT"),
        (["--points", "lidar=y,x,z"], "do not start with x,y,z"),
        (["--max-rate", "0"], "is not a rate above 0"),
        (["--memory-limit", "lots"], "is not a size"),
        (["--port", "70000"], "is not a port"),
    ],
    ids=["image flag", "points flag", "rate", "memory", "port"],
)
def test_a_bad_argument_ends_in_a_line_giving_the_reason_and_exit_2(arguments, reason, capsys):
    from vorn_tools.view.cli import main

    try:
        code = main(["some-region", *arguments])
    except SystemExit as exit:
        code = exit.code
    assert code == 2
    error = capsys.readouterr().err
    assert reason in error and error.strip().splitlines()[-1].startswith("vorn-view: ")

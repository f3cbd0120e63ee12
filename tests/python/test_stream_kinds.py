"""The stream kinds that `extra` declares: the specs the helpers make, what
describe reads back from a region's listing, and the tools' --image and
--points flags."""

import json

import pytest

import vorn_core
from vorn_tools import stream_kinds as sk

IMAGE_CASES = [
    # encoding, dtype_code, components, bytes_per_elem
    ("mono8", vorn_core.DT_U8, 1, 1),
    ("rgb8", vorn_core.DT_U8, 3, 3),
    ("rgba8", vorn_core.DT_U8, 4, 4),
    ("16UC1", vorn_core.DT_U16, 1, 2),
    ("32FC1", vorn_core.DT_F32, 1, 4),
]


def listing(name, specs):
    """The streams as a consumer's get_streams_info lists them."""
    server, client = vorn_core.Server(), vorn_core.Client()
    assert server.create(name, streams=specs), server.last_error
    try:
        assert client.open(name), client.last_error
        streams = client.get_streams_info()
        client.close()
    finally:
        server.destroy()
    return {stream["name"]: stream for stream in streams}


def test_each_image_encoding_fixes_the_element_type_and_reads_back(region_name):
    specs = [
        sk.image_stream(i, encoding, 4 + i, 3, encoding, frame_id=f"cam{i}")
        for i, (encoding, *_rest) in enumerate(IMAGE_CASES, 1)
    ]
    streams = listing(region_name, specs)
    for i, (encoding, code, components, bytes_per_elem) in enumerate(IMAGE_CASES, 1):
        stream = streams[encoding]
        assert (stream["dtype_code"], stream["components"], stream["bytes_per_elem"]) == (
            code,
            components,
            bytes_per_elem,
        )
        kind = sk.describe(stream)
        assert kind == sk.ImageKind(4 + i, 3, encoding, f"cam{i}")
        assert isinstance(kind, sk.ImageKind) and kind.pixel_bytes == bytes_per_elem


def test_points_and_signals_read_back_with_their_fields_and_type(region_name):
    streams = listing(
        region_name,
        [
            sk.points_stream(1, "cloud", ("x", "y", "z", "intensity"), "f64", frame_id="lidar"),
            sk.points_stream(2, "xyz", frame_id=None),
            sk.signal_stream(3, "speed", "f32", 2, ("left", "right")),
            sk.signal_stream(4, "count", "u64"),
        ],
    )
    assert sk.describe(streams["cloud"]) == sk.PointsKind(
        ("x", "y", "z", "intensity"), "f64", "lidar"
    )
    assert streams["cloud"]["bytes_per_elem"] == 32
    assert sk.describe(streams["xyz"]) == sk.PointsKind(("x", "y", "z"), "f32", None)
    assert sk.describe(streams["speed"]) == sk.SignalKind(("left", "right"))
    assert sk.describe(streams["count"]) == sk.SignalKind(())
    assert streams["count"]["dtype_code"] == vorn_core.DT_U64


def test_the_bytes_are_the_magic_line_and_compact_json():
    extra = sk.image_stream(1, "image", 640, 480)["extra"]
    assert extra == b'vorn.kind/1\n{"kind":"image","width":640,"height":480,"encoding":"rgb8"}'
    points = sk.points_stream(1, "cloud", frame_id="map")["extra"]
    assert json.loads(points.split(b"\n", 1)[1]) == {
        "kind": "points",
        "fields": ["x", "y", "z"],
        "frame_id": "map",
    }


def stream(extra, dtype_code=vorn_core.DT_U8, components=3, bytes_per_elem=3):
    return {
        "id": 1,
        "name": "s",
        "dtype_code": dtype_code,
        "components": components,
        "bytes_per_elem": bytes_per_elem,
        "extra": extra,
    }


UNDESCRIBED = [
    ("foreign bytes", b"\x80\x02\x00\x00\xe0\x01\x00\x00"),
    ("empty", b""),
    ("another magic", b'other.kind/1\n{"kind":"image"}'),
    ("a newer version", b'vorn.kind/2\n{"kind":"image","width":"wide"}'),
    ("no newline", b'vorn.kind/1{"kind":"image","width":2,"height":2,"encoding":"rgb8"}'),
    ("a newer kind", b'vorn.kind/1\n{"kind":"mesh","vertices":3}'),
]


@pytest.mark.parametrize(
    ("extra"), [case[1] for case in UNDESCRIBED], ids=[c[0] for c in UNDESCRIBED]
)
def test_an_extra_this_version_does_not_read_describes_nothing(extra):
    assert sk.describe(stream(extra)) is None


def test_the_version_of_an_extra_is_told_apart_from_opaque_bytes():
    assert sk.extra_version(b'vorn.kind/2\n{"kind":"image"}') == 2
    assert sk.extra_version(sk.MAGIC + b"{}") == 1
    assert sk.extra_version(b"vorn.kind/x\n{}") is None
    assert sk.extra_version(b"\x01\x02") is None


def test_unknown_keys_are_ignored():
    extra = b'vorn.kind/1\n{"kind":"image","width":2,"height":1,"encoding":"rgb8","lens":"wide"}'
    assert sk.describe(stream(extra)) == sk.ImageKind(2, 1, "rgb8")


REFUSED = [
    # what, extra, stream type (code, components, bytes_per_elem), words of the reason
    (
        "mono8 on rgb",
        b'{"kind":"image","width":2,"height":2,"encoding":"mono8"}',
        (vorn_core.DT_U8, 3, 3),
        "encoding mono8 needs uint8 x1 (1 bytes), the stream is uint8 x3 (3 bytes)",
    ),
    (
        "16UC1 on u8",
        b'{"kind":"image","width":2,"height":2,"encoding":"16UC1"}',
        (vorn_core.DT_U8, 1, 1),
        "encoding 16UC1 needs uint16 x1",
    ),
    (
        "padded rgb",
        b'{"kind":"image","width":2,"height":2,"encoding":"rgb8"}',
        (vorn_core.DT_U8, 3, 4),
        "encoding rgb8 needs uint8 x3 (3 bytes)",
    ),
    (
        "an unknown encoding",
        b'{"kind":"image","width":2,"height":2,"encoding":"bgr10"}',
        (vorn_core.DT_U8, 3, 3),
        "image encoding 'bgr10' is not one of",
    ),
    (
        "no height",
        b'{"kind":"image","width":2,"encoding":"rgb8"}',
        (vorn_core.DT_U8, 3, 3),
        "lacks 'height'",
    ),
    (
        "a width in text",
        b'{"kind":"image","width":"2","height":2,"encoding":"rgb8"}',
        (vorn_core.DT_U8, 3, 3),
        "width and height are not whole numbers",
    ),
    (
        "no pixels",
        b'{"kind":"image","width":0,"height":2,"encoding":"rgb8"}',
        (vorn_core.DT_U8, 3, 3),
        "has no pixels",
    ),
    (
        "integer points",
        b'{"kind":"points","fields":["x","y","z"]}',
        (vorn_core.DT_I32, 3, 12),
        "need float32 or float64 x3, the stream is int32 x3",
    ),
    (
        "points missing a field",
        b'{"kind":"points","fields":["x","y","z","i"]}',
        (vorn_core.DT_F32, 3, 12),
        "points of 4 fields need float32 or float64 x4",
    ),
    (
        "points not starting with xyz",
        b'{"kind":"points","fields":["y","x","z"]}',
        (vorn_core.DT_F32, 3, 12),
        "do not start with x,y,z",
    ),
    (
        "labels for too few components",
        b'{"kind":"signal","labels":["a","b"]}',
        (vorn_core.DT_F64, 1, 8),
        "2 labels for 1 components",
    ),
    ("not json", b'{"kind":', (vorn_core.DT_U8, 3, 3), "is not JSON"),
    ("not an object", b"[1,2]", (vorn_core.DT_U8, 3, 3), "is not a JSON object"),
    ("a numeric frame_id", b'{"kind":"signal","frame_id":3}', (vorn_core.DT_U8, 3, 3), "frame_id"),
]


@pytest.mark.parametrize(
    ("body", "stream_type", "reason"),
    [case[1:] for case in REFUSED],
    ids=[case[0] for case in REFUSED],
)
def test_a_description_that_contradicts_the_stream_is_refused_in_one_line(
    body, stream_type, reason
):
    with pytest.raises(ValueError) as refused:
        sk.describe(stream(sk.MAGIC + body, *stream_type))
    message = str(refused.value)
    assert message.startswith("stream 's': ") and reason in message
    assert "\n" not in message


@pytest.mark.parametrize(
    ("make", "reason"),
    [
        (lambda: sk.image_stream(1, "i", 4, 4, "bgr8"), "image encoding 'bgr8' is not one of"),
        (lambda: sk.image_stream(1, "i", 4, 0), "an image of 4x0 has no pixels"),
        (lambda: sk.points_stream(1, "p", ("x", "y")), "do not start with x,y,z"),
        (lambda: sk.points_stream(1, "p", ("x", "y", "z", "x")), "name a field twice"),
        (lambda: sk.points_stream(1, "p", dtype="u8"), "point type 'u8' is not one of"),
        (lambda: sk.signal_stream(1, "s", "c64"), "signal type 'c64' is not one of"),
        (
            lambda: sk.signal_stream(1, "s", components=2, labels=("a",)),
            "2 components cannot take 1 labels",
        ),
    ],
)
def test_the_helpers_refuse_a_kind_they_cannot_describe(make, reason):
    with pytest.raises(ValueError, match=reason):
        make()


FLAGS = [
    ("cam=640x480", ("cam", sk.ImageKind(640, 480, "rgb8"))),
    ("depth=64x48:16UC1", ("depth", sk.ImageKind(64, 48, "16UC1"))),
    ("a=b=2x3:mono8", ("a=b", sk.ImageKind(2, 3, "mono8"))),
]
POINT_FLAGS = [
    ("cloud", ("cloud", sk.PointsKind(("x", "y", "z")))),
    ("lidar=x,y,z,intensity", ("lidar", sk.PointsKind(("x", "y", "z", "intensity")))),
]
BAD_FLAGS = [
    (sk.parse_image_flag, "cam", "--image 'cam' is not STREAM=WIDTHxHEIGHT[:ENCODING]"),
    (sk.parse_image_flag, "cam=640*480", "is not STREAM=WIDTHxHEIGHT"),
    (sk.parse_image_flag, "=2x2", "is not STREAM=WIDTHxHEIGHT"),
    (
        sk.parse_image_flag,
        "cam=2x2:bgr8",
        "--image 'cam=2x2:bgr8': image encoding 'bgr8' is not one of",
    ),
    (sk.parse_image_flag, "cam=0x2", "--image 'cam=0x2': an image of 0x2 has no pixels"),
    (sk.parse_points_flag, "", "--points '' is not STREAM[=x,y,z,...]"),
    (sk.parse_points_flag, "cloud=", "is not STREAM"),
    (
        sk.parse_points_flag,
        "cloud=x,z,y",
        "--points 'cloud=x,z,y': point fields x,z,y do not start with x,y,z",
    ),
]


@pytest.mark.parametrize(("text", "parsed"), FLAGS)
def test_image_flags_parse(text, parsed):
    assert sk.parse_image_flag(text) == parsed


@pytest.mark.parametrize(("text", "parsed"), POINT_FLAGS)
def test_points_flags_parse(text, parsed):
    assert sk.parse_points_flag(text) == parsed


@pytest.mark.parametrize(("parse", "text", "reason"), BAD_FLAGS)
def test_a_bad_flag_is_refused_in_one_line(parse, text, reason):
    with pytest.raises(ValueError) as refused:
        parse(text)
    assert reason in str(refused.value) and "\n" not in str(refused.value)


def test_a_flag_takes_precedence_over_extra_and_is_checked_against_the_stream():
    described = stream(sk.encode(sk.ImageKind(8, 2, "rgb8")))
    plain = stream(b"\x08\x00\x00\x00\x02\x00\x00\x00")
    cloud = stream(b"", vorn_core.DT_F64, 4, 32)
    flags = sk.Flags.parse(["s=4x4"], [])
    assert sk.resolve(described) == sk.ImageKind(8, 2)
    assert sk.resolve(described, flags) == sk.ImageKind(4, 4)
    assert sk.resolve(plain, flags) == sk.ImageKind(4, 4)
    assert sk.resolve(plain, sk.Flags.parse()) is None
    points = sk.Flags.parse([], ["s=x,y,z,t"])
    assert sk.resolve(cloud, points) == sk.PointsKind(("x", "y", "z", "t"), "f64")
    with pytest.raises(ValueError, match="encoding mono8 needs uint8 x1"):
        sk.resolve(plain, sk.Flags.parse(["s=4x4:mono8"]))
    with pytest.raises(ValueError, match="points of 3 fields need float32 or float64 x3"):
        sk.resolve(cloud, sk.Flags.parse([], ["s"]))


def test_flags_for_streams_the_region_lacks_are_named():
    flags = sk.Flags.parse(["s=2x2", "cam=2x2"], ["lidar"])
    assert flags.unknown([stream(b"")]) == ["cam", "lidar"]


@pytest.mark.parametrize(
    ("kind", "elements", "error"),
    [
        (sk.ImageKind(4, 3), 12, None),
        (sk.ImageKind(4, 3), 11, "stream 'cam' holds 11 pixels in a frame, not 4x3 = 12"),
        (sk.ImageKind(4, 3), 0, "holds 0 pixels"),
        (sk.PointsKind(), 7, None),
        (None, 5, None),
    ],
)
def test_a_frame_whose_image_size_differs_is_refused(kind, elements, error):
    if error is None:
        sk.check_elements("cam", kind, elements)
    else:
        with pytest.raises(ValueError, match=error):
            sk.check_elements("cam", kind, elements)

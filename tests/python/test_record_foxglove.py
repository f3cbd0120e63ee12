"""The Foxglove messages vorn-record writes by hand are byte for byte the
protobuf runtime's encoding of the same message, and the schemas it writes
are Foxglove's own."""

import itertools

import numpy as np
import pytest
from foxglove_schemas_protobuf.FrameTransforms_pb2 import FrameTransforms
from foxglove_schemas_protobuf.PointCloud_pb2 import PointCloud
from foxglove_schemas_protobuf.RawImage_pb2 import RawImage
from google.protobuf.descriptor_pb2 import FileDescriptorSet

from vorn_tools.record import foxglove
from vorn_tools.stream_kinds import ENCODINGS, ImageKind, PointsKind

# nanoseconds: zero, under a second, whole seconds, both parts, a 2038-and-later time
TIMES = [0, 999_999_999, 5_000_000_000, 1_765_000_000_123_456_789, 2**63 - 1]
IMAGES = [
    # width, height, encoding, frame_id
    (1, 1, "mono8", ""),
    (4, 3, "rgb8", "camera"),
    (300, 2, "rgba8", "a long frame id " * 10),
    (7, 5, "16UC1", "depth"),
    (65536, 1, "32FC1", "wide"),
]


def runtime_image(width, height, encoding, frame_id, timestamp, data):
    pixel = ENCODINGS[encoding]
    message = RawImage(
        width=width,
        height=height,
        encoding=encoding,
        step=width * pixel.channels * pixel.channel_bytes,
        frame_id=frame_id,
        data=data,
    )
    message.timestamp.FromNanoseconds(timestamp)
    return message.SerializeToString()


@pytest.mark.parametrize(("width", "height", "encoding", "frame_id"), IMAGES)
def test_a_hand_written_raw_image_is_the_runtimes(width, height, encoding, frame_id):
    pixel = ENCODINGS[encoding]
    data = (
        np.random.default_rng(width)
        .integers(0, 256, width * height * pixel.channels * pixel.channel_bytes, np.uint8)
        .tobytes()
    )
    writer = foxglove.ImageMessage(ImageKind(width, height, encoding), frame_id)
    for timestamp in TIMES:
        head, tail = writer.around(timestamp, len(data))
        message = head + data + tail
        assert message == runtime_image(width, height, encoding, frame_id, timestamp, data)
        assert bytes(foxglove.data_field(memoryview(message))) == data


POINTS = [
    (("x", "y", "z"), "f32", "lidar", 0),
    (("x", "y", "z", "intensity", "ring"), "f32", "", 3),
    (("x", "y", "z"), "f64", "map", 200),
    (("x", "y", "z", "t"), "f64", "", 1),
]


@pytest.mark.parametrize(("fields", "dtype", "frame_id", "points"), POINTS)
def test_a_hand_written_point_cloud_is_the_runtimes(fields, dtype, frame_id, points):
    size = 4 if dtype == "f32" else 8
    stride = size * len(fields)
    data = np.arange(
        points * len(fields), dtype=np.float32 if dtype == "f32" else np.float64
    ).tobytes()
    writer = foxglove.PointsMessage(PointsKind(fields, dtype), frame_id, stride)
    for timestamp in TIMES:
        head, tail = writer.around(timestamp, len(data))
        expected = PointCloud(frame_id=frame_id, point_stride=stride, data=data)
        expected.timestamp.FromNanoseconds(timestamp)
        expected.pose.position.SetInParent()
        expected.pose.orientation.w = 1.0
        for index, name in enumerate(fields):
            expected.fields.add(name=name, offset=index * size, type=7 if dtype == "f32" else 8)
        assert head + data + tail == expected.SerializeToString()
        assert bytes(foxglove.data_field(memoryview(head + data + tail))) == data


@pytest.mark.parametrize(
    "message",
    [b"\x32", b"\x32\x05abc", b"\x15\x00\x00", b"\x0a\x80", b"\x0f", b"\x0a\x09abc"],
    ids=[
        "tag only",
        "data cut short",
        "fixed32 cut short",
        "varint cut short",
        "unknown wire type",
        "field cut short",
    ],
)
def test_a_malformed_message_is_refused(message):
    with pytest.raises(ValueError):
        foxglove.data_field(memoryview(message))


def test_a_message_without_data_holds_no_bytes():
    assert bytes(foxglove.data_field(memoryview(b""))) == b""
    assert bytes(foxglove.data_field(memoryview(b"\x12\x05lidar\x25\x0c\x00\x00\x00"))) == b""


@pytest.mark.parametrize(
    ("name", "message"),
    [
        (foxglove.RAW_IMAGE, RawImage),
        (foxglove.POINT_CLOUD, PointCloud),
        (foxglove.FRAME_TRANSFORMS, FrameTransforms),
    ],
)
def test_the_schemas_are_foxgloves_with_every_file_they_import(name, message):
    files = FileDescriptorSet.FromString(foxglove.file_descriptor_set(name))
    names = [file.name for file in files.file]
    assert len(names) == len(set(names))
    assert names[-1] == message.DESCRIPTOR.file.name
    for position, file in enumerate(files.file):
        assert set(file.dependency) <= set(names[:position])  # every import comes before it
    last = files.file[-1]
    assert last.package == "foxglove" and name.split(".")[1] in [m.name for m in last.message_type]


def test_the_transforms_place_every_frame_in_the_world():
    message = FrameTransforms.FromString(
        foxglove.frame_transforms(["lidar", "camera", "lidar", "world"], 7)
    )
    placed = [
        (t.parent_frame_id, t.child_frame_id, t.timestamp.ToNanoseconds())
        for t in message.transforms
    ]
    assert placed == [("world", "camera", 7), ("world", "lidar", 7)]
    for transform in message.transforms:
        assert (
            transform.rotation.x,
            transform.rotation.y,
            transform.rotation.z,
            transform.rotation.w,
        ) == (0, 0, 0, 1)
        assert (transform.translation.x, transform.translation.y, transform.translation.z) == (
            0,
            0,
            0,
        )


def test_varints_of_every_length_round_trip():
    for value in itertools.chain(
        range(300), (2**k - 1 for k in range(1, 64)), (2**k for k in range(1, 63))
    ):
        message = foxglove._tag(6, 2) + foxglove._varint(value)
        length, position = foxglove._read_varint(memoryview(message), 1)
        assert (length, position) == (value, len(message))

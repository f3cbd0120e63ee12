"""Fuzz target for the bridge's codec, the code that parses what arrives from the network.

    python fuzz/bridge_codec_fuzzer.py [libFuzzer options] CORPUS_DIR...

Every input goes to the frame, directory and control decoders in turn. Each
either refuses it with MalformedMessage or returns a message whose encoding
is the input itself, byte for byte; any other exception, or a message that
encodes differently, is a finding. An empty first corpus directory is seeded
with valid messages of each kind.
"""

import sys
from pathlib import Path

import atheris

with atheris.instrument_imports():
    from vorn_tools.bridge import codec


def _frame_again(message: codec.FrameMessage) -> bytes:
    assert codec.payload_bytes(message) >= 0
    return codec.encode_frame(
        message.session,
        message.directory_digest,
        message.number,
        message.frame_seq,
        message.sim_time,
        [(record.stream_id, record.elem_count, record.data) for record in message.records],
    )


def _directory_again(decoded: tuple[int, codec.Directory]) -> bytes:
    session, directory = decoded
    directory.digest()
    return codec.encode_directory(session, directory)


def _control_again(message: codec.ControlMessage) -> bytes:
    return codec.encode_control(message.type, message.data)


CHECKS = (
    (codec.decode_frame, _frame_again),
    (codec.decode_directory, _directory_again),
    (codec.decode_control, _control_again),
)


def test_one_input(data: bytes) -> None:
    for decode, encode_again in CHECKS:
        try:
            message = decode(data)
        except codec.MalformedMessage:
            continue
        again = encode_again(message)
        assert again == data, f"{decode.__name__} accepted a message that encodes differently"


def seeds() -> dict[str, bytes]:
    directory = codec.Directory(
        codec.Geometry(slots=3, frame_bytes_cap=65536, reader_slots=16, control_per_reader=4096),
        (
            codec.StreamDescriptor(1, 12, 3, 1, 12, b"points"),
            codec.StreamDescriptor(7, 3, 1, 0, 1, b"image\0", extra=b"\x01\x02"),
        ),
    )
    return {
        "frame-two-records": codec.encode_frame(
            5, directory.digest(), 1, 42, 0.25, [(1, 2, bytes(24)), (7, 3, b"abc")]
        ),
        "frame-empty": codec.encode_frame(5, 0, 2, 43, -1.5, []),
        "directory": codec.encode_directory(5, directory),
        "directory-no-streams": codec.encode_directory(6, codec.Directory(directory.geometry, ())),
        "control": codec.encode_control(12288, b"pause"),
        "control-empty": codec.encode_control(7, b""),
    }


def main() -> None:
    corpora = [Path(argument) for argument in sys.argv[1:] if not argument.startswith("-")]
    if corpora and corpora[0].is_dir() and not any(corpora[0].iterdir()):
        for name, message in seeds().items():
            (corpora[0] / name).write_bytes(message)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()

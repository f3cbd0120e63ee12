"""vorn_core: the Server publishes into a shared region, Client.get_latest_frame
returns zero-copy memoryviews after checking the payload checksum."""

from .base import FRAME_SLOTS, Peer, Receiver, Sender

STREAM_ID = 1
STREAM_NAME = "frame"
RECORD_HEAD_BYTES = 24


def frame_bytes_cap(frame_bytes: int) -> int:
    return (RECORD_HEAD_BYTES + frame_bytes + 15) // 16 * 16


def bench_server(plan, **options):
    """A Server with the benchmark's one u8 stream, sized for the plan's frames."""
    import vorn_core

    server = vorn_core.Server()
    stream = {
        "id": STREAM_ID,
        "name": STREAM_NAME,
        "dtype_code": vorn_core.DT_U8,
        "components": 1,
        "bytes_per_elem": 1,
    }
    if not server.create(
        plan.name,
        slots=FRAME_SLOTS,
        frame_bytes_cap=frame_bytes_cap(plan.frame_bytes),
        streams=[stream],
        **options,
    ):
        raise RuntimeError(f"Server.create({plan.name!r}) failed")
    return server


class VornSender(Sender):
    def __init__(self, plan):
        self.server = bench_server(plan)

    def publish(self, frame):
        server = self.server
        data = bytes(frame)  # append_stream takes bytes only
        handle = server.begin_frame()
        server.append_stream(handle, STREAM_ID, data, len(data))
        server.publish_frame(handle, 0.0)

    def close(self):
        self.server.destroy()


class VornReceiver(Receiver):
    def __init__(self, plan):
        import vorn_core

        self.client = vorn_core.Client()
        if not self.client.open(plan.name):
            raise RuntimeError(f"Client.open({plan.name!r}) failed")
        self.last_frame_id = 0

    def receive(self):
        frame = self.client.get_latest_frame()
        if frame is None:
            return None
        frame_id = frame["__metadata__"]["frame_id"]
        if frame_id == self.last_frame_id:
            return None
        self.last_frame_id = frame_id
        return frame[STREAM_NAME]["data"]

    def close(self):
        self.client.close()


class VornPeer(Peer):
    name = "vorn_core"
    setup = (
        f"Server with {FRAME_SLOTS} frame slots (the default) and one u8 stream, each frame passed "
        "to append_stream as bytes; consumers call get_latest_frame, which checks the payload "
        "checksum, and poll: the module's only publication and reading path"
    )
    latest_value = True

    def unavailable(self):
        try:
            import vorn_core  # noqa: F401
        except ImportError as error:
            return f"cannot import vorn_core ({error})"
        return None

    def sender(self, plan, link):
        return VornSender(plan)

    def receiver(self, plan, link):
        return VornReceiver(plan)

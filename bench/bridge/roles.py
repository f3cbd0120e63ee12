"""The processes of the bridge benchmark, one role each, started by bench/bridge/run.py.

    roles.py produce NAME SIZE RATE SECONDS     frames of one stream into region NAME
    roles.py consume NAME SECONDS               latency and rate of frames seen in region NAME
    roles.py zpub ENDPOINT CERTS SIZE RATE SECONDS    plain Zenoh puts of the same bytes
    roles.py zsub ENDPOINT CERTS SECONDS              latency and rate of the puts received

RATE 0 means as fast as possible. The Zenoh roles open their sessions with
the bridge's own configuration (vorn_tools.bridge.link), so both sides of the
comparison use the same transport settings: TLS when ENDPOINT is tls/ (with
CERTS/ca.pem and CERTS/localhost.pem and .key, as run.py makes them), Zenoh's
shared-memory transport off. Every message and frame begins with the
publisher's time.monotonic_ns(), a clock all processes of the machine share.
The consuming roles print one JSON line: latency samples' p50 and p99 in
microseconds and the rate over the span between first and last arrival.
"""

import json
import statistics
import struct
import sys
import threading
import time

_STAMP = struct.Struct("<Q")
WAIT_S = 0.1


def paced(rate: float, seconds: float):
    """Yields until seconds pass, at rate per second (0: without pause)."""
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < seconds:
        yield
        sent += 1
        if rate:
            delay = start + sent / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)


def stamped(body: bytes) -> bytes:
    return _STAMP.pack(time.monotonic_ns()) + body


def summary(latencies_ns: list, arrivals: list) -> dict:
    result = {"samples": len(latencies_ns)}
    if len(latencies_ns) >= 2:
        cuts = statistics.quantiles(latencies_ns, n=100, method="inclusive")
        result |= {"p50_us": cuts[49] / 1e3, "p99_us": cuts[98] / 1e3}
    if len(arrivals) >= 2 and arrivals[-1][0] > arrivals[0][0]:
        result["per_s"] = (arrivals[-1][1] - arrivals[0][1]) / (arrivals[-1][0] - arrivals[0][0])
    return result


def produce(name: str, size: int, rate: float, seconds: float, export_options: list) -> None:
    """export_options: those of an exporter inside this process (none: a separate one reads)."""
    import vorn_core

    server = vorn_core.Server()
    assert server.create(
        name,
        frame_bytes_cap=size + 64,
        # Its one reader is the exporter, a client of this module, so the
        # producer hashes nothing, as the Zenoh publisher it is compared with.
        checksum="auto",
        streams=[
            {
                "id": 1,
                "name": "payload",
                "dtype_code": vorn_core.DT_U8,
                "components": 1,
                "bytes_per_elem": 1,
            }
        ],
    )
    bridge = None
    if export_options:
        from vorn_tools.bridge.in_process import export_in_process

        bridge = export_in_process(name, *export_options)
    print("ready", flush=True)
    sys.stdin.readline()
    body = bytes(size - _STAMP.size)
    for _ in paced(rate, seconds):
        frame = server.begin_frame()
        server.append_stream(frame, 1, stamped(body), size)
        server.publish_frame(frame, 0.0)
        if bridge is not None:
            bridge.after_publication()
    if bridge is not None:
        bridge.close()
    server.destroy()


def consume(name: str, seconds: float) -> None:
    import vorn_core

    client = vorn_core.Client()
    deadline = time.monotonic() + 30
    while not client.open(name):
        if time.monotonic() > deadline:
            raise SystemExit(f"no region {name}")
        time.sleep(0.05)
    print("ready", flush=True)
    latencies, arrivals, seen = [], [], client.get_header_info()["frame_seq"]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        frame = client.wait_frame(WAIT_S)
        now = time.monotonic_ns()
        if frame is None or frame["__metadata__"]["frame_id"] == seen:
            continue
        seen = frame["__metadata__"]["frame_id"]
        latencies.append(now - _STAMP.unpack_from(frame["payload"]["data"])[0])
        arrivals.append((now / 1e9, seen))
    print(json.dumps(summary(latencies, arrivals)), flush=True)
    client.close()


def _session(endpoint: str, certs: str, listen: bool):
    from vorn_tools.bridge import cli, link

    arguments = ["export", "bench", "--listen" if listen else "--connect", endpoint]
    if endpoint.startswith("tls/"):
        arguments += tls_arguments(certs)
    args = cli.parse_args(arguments, link.add_endpoint_options, lambda commands: None)
    return link.open_session(link.zenoh_config(args))


def tls_arguments(certs: str) -> list[str]:
    return [
        "--tls-ca",
        f"{certs}/ca.pem",
        "--tls-cert",
        f"{certs}/localhost.pem",
        "--tls-key",
        f"{certs}/localhost.key",
    ]


def zpub(endpoint: str, certs: str, size: int, rate: float, seconds: float) -> None:
    import zenoh

    session = _session(endpoint, certs, listen=True)
    publisher = session.declare_publisher(
        "bench/plain", congestion_control=zenoh.CongestionControl.DROP, express=True
    )
    print("ready", flush=True)
    sys.stdin.readline()
    body = bytes(size - _STAMP.size)
    for _ in paced(rate, seconds):
        publisher.put(stamped(body))
    publisher.undeclare()
    session.close()


def zsub(endpoint: str, certs: str, seconds: float) -> None:
    session = _session(endpoint, certs, listen=False)
    latencies, arrivals, lock = [], [], threading.Lock()

    def received(sample):
        now = time.monotonic_ns()
        payload = sample.payload.to_bytes()
        with lock:
            latencies.append(now - _STAMP.unpack_from(payload)[0])
            arrivals.append((now / 1e9, len(arrivals) + 1))

    subscriber = session.declare_subscriber("bench/plain", received)
    deadline = time.monotonic() + 30
    while not list(session.info.peers_zid()):
        if time.monotonic() > deadline:
            raise SystemExit("no link to the publisher")
        time.sleep(0.05)
    print("ready", flush=True)
    time.sleep(seconds)
    subscriber.undeclare()
    with lock:
        print(json.dumps(summary(latencies, arrivals)), flush=True)
    session.close()


ROLES = {
    "produce": (produce, (str, int, float, float, json.loads)),
    "consume": (consume, (str, float)),
    "zpub": (zpub, (str, str, int, float, float)),
    "zsub": (zsub, (str, str, float)),
}

if __name__ == "__main__":
    role, converters = ROLES[sys.argv[1]]
    role(*(convert(text) for convert, text in zip(converters, sys.argv[2:], strict=True)))

"""A region's inspection report and the figures derived from it.

The report is the Inspector's combined report with the header report under
"header". Its values are read one after another while producer and clients
keep writing, so derived figures are those of some recent moment.
"""

import json
from dataclasses import dataclass
from typing import Any

import vorn_core
from vorn_tools.inspect.names import decode_name


def read_report(inspector: vorn_core.Inspector) -> dict[str, Any] | None:
    """The open inspector's report, or None when it has no region open.

    Stream names are read as bytes and decoded by decode_name, so a name that
    is not UTF-8 still shows (escaped) instead of ending the report.
    """
    header = inspector.get_header_info()
    body = inspector.inspect_raw()
    if not header or not body:
        return None
    streams = [stream | {"name": decode_name(stream["name"])} for stream in body["streams"]]
    return {
        "header": header,
        "producer_pid": inspector.producer_pid(),
        "producer_alive": inspector.producer_alive(),
        **body,
        "streams": streams,
    }


def json_report(
    name: str, report: dict[str, Any], now_ns: int, all_readers: bool = False
) -> dict[str, Any]:
    """What --json prints: each field once, the header's beside static_gen, and the
    reader slots in use (every slot with all_readers) with heartbeat age and lag.
    now_ns is as for reader_rows."""
    rows = {row.slot: row for row in reader_rows(report, now_ns)}
    readers = []
    for slot, reader in enumerate(report["readers"]):
        row = rows.get(slot)
        if row is None and not all_readers:
            continue
        readers.append(
            {"slot": slot, **reader}
            | {
                "heartbeat_age_ns": row.heartbeat_age_ns if row else None,
                "lag": row.lag if row else None,
            }
        )
    return {
        "name": name,
        "producer_pid": report["producer_pid"],
        "producer_alive": report["producer_alive"],
        "header": report["header"] | {"static_gen": report["static_gen"]},
        "streams": report["streams"],
        "readers": readers,
    }


def json_error(name: str, error_id: str, reason: str) -> dict[str, Any]:
    """What --json prints when the region cannot be reported."""
    return {"name": name, "error": {"id": error_id, "reason": reason}}


def to_json(report: dict[str, Any] | None) -> str:
    """The report as JSON; byte strings (a stream's "extra") become hex text."""

    def encode(value: object) -> str:
        if isinstance(value, bytes):
            return value.hex()
        raise TypeError(f"{type(value).__name__} is not JSON serialisable")

    return json.dumps(report, default=encode, indent=2)


@dataclass(frozen=True)
class ReaderRow:
    slot: int
    reader_id: int
    heartbeat_age_ns: int | None
    last_frame_seen: int
    lag: int | None


def reader_rows(report: dict[str, Any], now_ns: int) -> list[ReaderRow]:
    """One row per reader slot in use.

    now_ns is a reading of the clock the clients stamp into their heartbeats
    (time.monotonic_ns() on Linux). A slot claimed but not yet stamped has no
    age; one that has seen no frame has no lag. Both are clamped at zero
    because the fields are read at slightly different moments.
    """
    frame_seq = report["frame_seq"]
    rows = []
    for slot, reader in enumerate(report["readers"]):
        if not reader["in_use"]:
            continue
        heartbeat = reader["heartbeat"]
        seen = reader["last_frame_seen"]
        rows.append(
            ReaderRow(
                slot=slot,
                reader_id=reader["reader_id"],
                heartbeat_age_ns=max(0, now_ns - heartbeat) if heartbeat else None,
                last_frame_seen=seen,
                lag=max(0, frame_seq - seen) if seen else None,
            )
        )
    return rows


def frame_rate(previous: tuple[int, int] | None, current: tuple[int, int]) -> float | None:
    """Frames per second between two (frame_seq, monotonic ns) samples; None without an earlier one."""
    if previous is None or current[1] <= previous[1]:
        return None
    return (current[0] - previous[0]) * 1e9 / (current[1] - previous[1])

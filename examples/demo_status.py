"""The demo's status tables: what the Inspector sees in the region, joined
with the counters the processes report."""

from typing import Any

from vorn_tools.inspect.report import reader_rows
from vorn_tools.table import format_age, format_table


def _rate(value: float | None) -> str:
    return "-" if value is None else f"{value:.0f}"


# What each column of the two tables counts, printed under the final table.
LEGEND = {
    "slot": "the consumer's reader slot in the region",
    "reader_id": "the id the consumer stamped into its slot when it claimed it",
    "seen": "frames the consumer read so far",
    "frames seen": "frames the consumer read in the whole run",
    "seen/s": "frames read per second since the last refresh",
    "lag": "frames published since the last one the consumer's slot says it saw",
    "heartbeat": "time since the consumer last stamped its slot",
    "ok": "frames read, checked byte for byte and still intact afterwards",
    "checked ok": "the same as ok, over the whole run",
    "overtaken": "frames the producer rewrote while they were being checked: a read "
    "that came too late, not a fault; the consumer just takes the next one",
    "skipped": "frames published between two that the consumer read, which it never saw: "
    "a consumer gets the newest frame, frames are not queued",
    "faults": "frames whose contents were wrong although intact: this must stay 0",
    "ctl sent": "control messages the consumer sent",
    "ctl recv": "of those, the ones the producer received",
}


def legend() -> str:
    return "\n".join(f"  {column}: {meaning}" for column, meaning in LEGEND.items())


def live_table(
    name: str,
    elapsed_s: float,
    report: dict[str, Any],
    now_ns: int,
    published_rate: float | None,
    producer: dict[str, Any],
    consumers: dict[int, dict[str, Any]],
    seen_rates: dict[int, float | None],
) -> str:
    """One refresh: the region's counters, then a row per consumer.

    Slot, reader_id, lag and heartbeat age come from the region's reader
    slots, and the producer tells which reader_id belongs to which consumer.
    Seen, ok, overtaken and faults count frames as the consumer checked
    them; ctl sent and ctl recv count its control messages at both ends.
    """
    slots = {row.reader_id: row for row in reader_rows(report, now_ns)}
    reader_id_of = {
        consumer: reader_id for reader_id, consumer in producer.get("reader_of", {}).items()
    }
    received = producer.get("received", {})
    paused = ", paused" if producer.get("paused") else ""
    title = (
        f"{name}  t={elapsed_s:.1f}s  frame_seq {report['frame_seq']}  "
        f"{_rate(published_rate)} frames/s published (rate set to {producer.get('rate', '-')} Hz{paused})\n"
        f"readers {report['readers_connected']}/{len(report['readers'])} connected  "
        f"pauses applied {producer.get('pauses', 0)}  rate changes applied {producer.get('rate_changes', 0)}  "
        f"reaps {producer.get('reaps', 0)}"
    )
    rows = []
    for index in sorted(consumers):
        stats = consumers[index]
        reader_id = reader_id_of.get(index)
        slot = None if reader_id is None else slots.get(reader_id)
        rows.append(
            (
                f"consumer {index}",
                "-" if slot is None else slot.slot,
                "-" if slot is None else f"{slot.reader_id:016x}",
                stats["seen"],
                _rate(seen_rates.get(index)),
                "-" if slot is None or slot.lag is None else slot.lag,
                format_age(None if slot is None else slot.heartbeat_age_ns),
                stats["verified"],
                stats["overtaken"],
                stats["faults"],
                stats["sent"],
                received.get(index, 0),
            )
        )
    headers = (
        "reader",
        "slot",
        "reader_id",
        "seen",
        "seen/s",
        "lag",
        "heartbeat",
        "ok",
        "overtaken",
        "faults",
        "ctl sent",
        "ctl recv",
    )
    return f"{title}\n{format_table(headers, rows)}"


def final_table(producer: dict[str, Any], consumers: dict[int, dict[str, Any]]) -> str:
    """Totals of the whole run, from the processes' last reports."""
    received = producer.get("received", {})
    rows = [
        (
            f"consumer {index}",
            stats["seen"],
            stats["verified"],
            stats["overtaken"],
            stats["skipped"],
            stats["faults"],
            stats["sent"],
            received.get(index, 0),
        )
        for index, stats in sorted(consumers.items())
    ]
    headers = (
        "reader",
        "frames seen",
        "checked ok",
        "overtaken",
        "skipped",
        "faults",
        "ctl sent",
        "ctl recv",
    )
    title = (
        f"producer: {producer.get('published', 0)} frames published, "
        f"pauses applied {producer.get('pauses', 0)}, rate changes applied {producer.get('rate_changes', 0)}, "
        f"reaps {producer.get('reaps', 0)}"
    )
    return f"{title}\n{format_table(headers, rows)}"

"""The text and JSON that vorn-inspect prints: tables of a report, the watch
line and the listing of regions."""

import json
from dataclasses import asdict
from typing import Any

from vorn_tools.inspect.names import file_name
from vorn_tools.inspect.regions import RegionFile
from vorn_tools.inspect.report import reader_rows
from vorn_tools.table import format_age, format_table, printable


def _hex(value: int) -> str:
    return f"0x{value:016x}"


def _alive(report: dict[str, Any]) -> str:
    return "yes" if report["producer_alive"] else "no: no producer holds the region"


def _optional(value: object) -> str:
    return "-" if value is None else str(value)


def render_header(report: dict[str, Any]) -> str:
    header = report["header"]
    rows = [
        ("magic", _hex(header["magic"])),
        ("version", f"{header['version_major']}.{header['version_minor']}"),
        ("session_id", _hex(header["session_id"])),
        ("producer_pid", report["producer_pid"] or "-"),
        ("producer_alive", _alive(report)),
        ("static_gen", report["static_gen"]),
        ("slots", header["slots"]),
        ("frame_bytes_cap", header["frame_bytes_cap"]),
        ("reader_slots", header["reader_slots"]),
        ("control_per_reader", header["control_per_reader"]),
        ("frame_seq", report["frame_seq"]),
        ("readers_connected", report["readers_connected"]),
    ]
    return format_table(("field", "value"), rows)


def render_streams(report: dict[str, Any]) -> str:
    rows = [
        (
            s["id"],
            s["name"],
            s["dtype"],
            s["components"],
            s["layout"],
            s["bytes_per_elem"],
            s["extra"].hex() if "extra" in s else "-",
        )
        for s in report["streams"]
    ]
    return format_table(
        ("id", "name", "dtype", "components", "layout", "bytes_per_elem", "extra"), rows
    )


def render_readers(report: dict[str, Any], now_ns: int) -> str:
    rows = [
        (
            r.slot,
            _hex(r.reader_id),
            format_age(r.heartbeat_age_ns),
            r.last_frame_seen,
            _optional(r.lag),
        )
        for r in reader_rows(report, now_ns)
    ]
    return format_table(("slot", "reader_id", "heartbeat age", "last_frame_seen", "lag"), rows)


def render_snapshot(name: str, report: dict[str, Any], now_ns: int) -> str:
    in_use = sum(1 for reader in report["readers"] if reader["in_use"])
    return "\n\n".join(
        [
            f"region {printable(name)}\n{render_header(report)}",
            f"streams ({len(report['streams'])})\n{render_streams(report)}",
            f"readers ({in_use} of {len(report['readers'])} slots in use)\n{render_readers(report, now_ns)}",
        ]
    )


def render_watch(name: str, report: dict[str, Any], now_ns: int, rate: float | None) -> str:
    rate_text = "-" if rate is None else f"{rate:.1f}"
    title = (
        f"{printable(name)}  frame_seq {report['frame_seq']}  {rate_text} frames/s  "
        f"{report['readers_connected']} readers connected  "
        f"producer {'alive' if report['producer_alive'] else 'gone'}"
    )
    return f"{title}\n{render_readers(report, now_ns)}"


def render_regions(regions: list[RegionFile], cleaned: bool) -> str:
    """One row per region; with cleaned, a last column says which orphans were removed."""

    def row(region: RegionFile) -> tuple[object, ...]:
        holders = "orphaned" if region.orphaned else ",".join(map(str, region.holders)) or "live"
        cells = (file_name(region.name), region.size, _hex(region.session_id), holders)
        return cells + (("removed" if region.removed else "-"),) if cleaned else cells

    headers = ("name", "size", "session_id", "holders") + (("cleaned",) if cleaned else ())
    orphans = sum(region.orphaned for region in regions)
    return f"regions ({len(regions)}, {orphans} orphaned)\n{format_table(headers, [row(r) for r in regions])}"


def regions_json(regions: list[RegionFile]) -> str:
    return json.dumps(
        [asdict(r) | {"name": file_name(r.name), "holders": list(r.holders)} for r in regions],
        indent=2,
    )

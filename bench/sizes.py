"""Frame sizes as people write them: 64, 64K, 1M, 6M (powers of 1024)."""

UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20}


def parse_size(text: str) -> int:
    text = text.strip().upper().removesuffix("IB").removesuffix("B")
    unit = text[-1] if text and text[-1] in "KM" else ""
    return int(float(text.removesuffix(unit)) * UNITS[unit])


def format_size(size: int) -> str:
    for unit, label in ((1 << 20, "MiB"), (1 << 10, "KiB")):
        if size >= unit and size % unit == 0:
            return f"{size // unit} {label}"
    return f"{size} B"

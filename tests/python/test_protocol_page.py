"""src/region/PROTOCOL.md names every sync point of the code: each label of
its table is written as a `// sync:` comment in every file that the table
names for it, and every label written in the code is in the table."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCES = ROOT / "src"
PAGE = SOURCES / "region" / "PROTOCOL.md"

ROW = re.compile(r"^\| `([a-z ]+)` \|(.*)$", re.MULTILINE)
FILE = re.compile(r"`((?:[a-z_]+/)+[a-z_]+\.(?:h|cpp))`")
LABELS = re.compile(r"//\s*sync:\s*(.+)$", re.MULTILINE)


def table() -> dict[str, set[str]]:
    """label -> the source files its row names."""
    text = PAGE.read_text(encoding="utf-8")
    section = text[text.index("## Sync points") : text.index("## Read modes")]
    return {label: set(FILE.findall(rest)) for label, rest in ROW.findall(section)}


def labels_in(path: Path) -> set[str]:
    found = set()
    for labels in LABELS.findall(path.read_text(encoding="utf-8")):
        found.update(label.strip() for label in labels.split(","))
    return found


def code_labels() -> dict[str, set[str]]:
    """label -> the source files that carry it."""
    sites: dict[str, set[str]] = {}
    for path in sorted(SOURCES.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for label in labels_in(path):
                sites.setdefault(label, set()).add(path.relative_to(SOURCES).as_posix())
    return sites


def test_the_table_names_sites_for_every_label():
    rows = table()
    assert len(rows) >= 10
    assert [label for label, files in rows.items() if not files] == []


def test_every_label_of_the_table_is_written_at_each_site_it_names():
    sites = code_labels()
    missing = {
        label: sorted(files - sites.get(label, set()))
        for label, files in table().items()
        if files - sites.get(label, set())
    }
    assert missing == {}


def test_every_label_in_the_code_is_in_the_table():
    rows = table()
    assert sorted(set(code_labels()) - set(rows)) == []


def test_each_label_has_a_release_side_and_an_acquire_side_in_the_code():
    """A label written in one place only pairs with nothing."""
    text = "\n".join(
        path.read_text(encoding="utf-8")
        for path in SOURCES.rglob("*")
        if path.suffix in (".h", ".cpp")
    )
    counts = {label: 0 for label in table()}
    for labels in LABELS.findall(text):
        for label in labels.split(","):
            if label.strip() in counts:
                counts[label.strip()] += 1
    assert {label: count for label, count in counts.items() if count < 2} == {}

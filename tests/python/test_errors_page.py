"""docs/errors.md lists exactly the reasons of the catalogue, each with the
sentence last_error gives, as the docstrings of last_error list them."""

import re
from pathlib import Path

import vorn_core

PAGE = Path(__file__).resolve().parents[2] / "docs" / "errors.md"


def catalogue() -> dict:
    """id -> sentence, from the last_error docstrings of the three classes."""
    reasons = {}
    for cls in (vorn_core.Server, vorn_core.Client, vorn_core.Inspector):
        for line in cls.last_error.__doc__.splitlines():
            if line.startswith("- "):
                reason, sentence = line[2:].split(": ", 1)
                reasons[reason] = sentence
    return reasons


def test_the_errors_page_lists_every_reason_with_its_sentence_and_no_other():
    page = PAGE.read_text(encoding="utf-8")
    listed = dict(re.findall(r"^\| `(\w+)` \| (.+?) \| .+ \|$", page, re.MULTILINE))
    assert listed == catalogue()

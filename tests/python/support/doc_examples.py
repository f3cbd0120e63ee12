"""The Python examples of the README and of docs/: every ```python block, each
a whole program. A block whose fence is preceded by the comment
<!-- example: producer --> runs together with the next block, which is marked
<!-- example: consumer -->, in a process of its own started after it.

Run as a program, it writes each block to a file in the folder given, for a
type checker: python doc_examples.py FOLDER"""

import pathlib
import re
import sys
from dataclasses import dataclass

REPO = pathlib.Path(__file__).resolve().parents[3]
DOCUMENTS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
ROLE = re.compile(r"<!-- example: (producer|consumer) -->")


@dataclass(frozen=True)
class Block:
    document: pathlib.Path
    line: int  # of the opening fence, counted from 1
    role: str  # "alone", "producer" or "consumer"
    source: str

    @property
    def name(self) -> str:
        return f"{self.document.relative_to(REPO)}:{self.line}"


def blocks(document: pathlib.Path) -> list[Block]:
    found = []
    lines = document.read_text(encoding="utf-8").splitlines()
    index = 0
    while index < len(lines):
        if lines[index].strip() != "```python":
            index += 1
            continue
        end = lines.index("```", index + 1)
        before = [line for line in lines[:index] if line.strip()]
        marked = ROLE.fullmatch(before[-1].strip()) if before else None
        source = "\n".join(lines[index + 1 : end]) + "\n"
        found.append(Block(document, index + 1, marked[1] if marked else "alone", source))
        index = end + 1
    return found


def runs() -> list[tuple[Block, ...]]:
    """What runs together: a lone block, or a producer and its consumer."""
    grouped: list[tuple[Block, ...]] = []
    for document in DOCUMENTS:
        found = blocks(document)
        for position, block in enumerate(found):
            if block.role == "alone":
                grouped.append((block,))
            elif block.role == "producer":
                consumer = found[position + 1] if position + 1 < len(found) else None
                if consumer is None or consumer.role != "consumer":
                    raise ValueError(f"{block.name}: a producer without a consumer after it")
                grouped.append((block, consumer))
    return grouped


def write_all(folder: pathlib.Path) -> None:
    for document in DOCUMENTS:
        for block in blocks(document):
            stem = re.sub(r"\W", "_", block.name.removesuffix(".md").replace(".md:", "_"))
            (folder / f"{stem}.py").write_text(block.source, encoding="utf-8")


if __name__ == "__main__":
    write_all(pathlib.Path(sys.argv[1]))

import glob
import importlib
import os
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import vorn_core

CONSTANTS = [
    ("VERSION_MAJOR", 2),
    ("VERSION_MINOR", 0),
    ("DT_BOOL", 1),
    ("DT_I8", 2),
    ("DT_U8", 3),
    ("DT_I16", 4),
    ("DT_U16", 5),
    ("DT_I32", 6),
    ("DT_U32", 7),
    ("DT_I64", 8),
    ("DT_U64", 9),
    ("DT_F16", 10),
    ("DT_BF16", 11),
    ("DT_F32", 12),
    ("DT_F64", 13),
    ("LAYOUT_SOA_SCALAR", 0),
    ("LAYOUT_AOS_VECTOR", 1),
    ("TLV_STATIC_DIR", 4096),
    ("TLV_FRAME_STREAM", 8192),
    ("TLV_CONTROL_USER", 12288),
]

DOCSTRING = (
    "VORN: High-performance shared-memory IPC for frame streaming\n\n"
    "Zero dependencies - returns native Python types (memoryview, bytes, dict."
)


def test_module_docstring_and_version():
    assert vorn_core.__doc__ == DOCSTRING
    assert len(vorn_core.__doc__) == 135
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    with pyproject.open("rb") as file:
        assert vorn_core.__version__ == tomllib.load(file)["project"]["version"] == "1.0.1"


def test_constants_have_their_values_in_registration_order():
    names = [name for name in vars(vorn_core) if name.isupper()]
    assert names == [name for name, _ in CONSTANTS]
    for name, value in CONSTANTS:
        assert type(getattr(vorn_core, name)) is int
        assert getattr(vorn_core, name) == value


@pytest.mark.parametrize(
    ("cls", "doc"),
    [
        (vorn_core.Client, "Shared memory client for consuming frames"),
        (vorn_core.Server, "Shared memory server for publishing frames"),
        (vorn_core.Inspector, "Read-only inspector for shared memory state"),
    ],
)
def test_classes_have_docstrings_and_take_no_constructor_arguments(cls, doc):
    assert cls.__doc__ == doc
    cls()
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(AttributeError):
        cls().anything = 1


@pytest.mark.parametrize(
    ("code", "name"),
    [
        (0, "unknown"),
        (1, "bool"),
        (2, "int8"),
        (3, "uint8"),
        (4, "int16"),
        (5, "uint16"),
        (6, "int32"),
        (7, "uint32"),
        (8, "int64"),
        (9, "uint64"),
        (10, "float16"),
        (11, "bfloat16"),
        (12, "float32"),
        (13, "float64"),
        (14, "unknown"),
        (2**32 - 1, "unknown"),
        (True, "bool"),
    ],
)
def test_dtype_to_string(code, name):
    assert vorn_core.dtype_to_string(code) == name
    assert vorn_core.dtype_to_string(dtype_code=code) == name


@pytest.mark.parametrize(
    ("code", "name"), [(0, "scalar"), (1, "vector"), (2, "unknown"), (2**32 - 1, "unknown")]
)
def test_layout_to_string(code, name):
    assert vorn_core.layout_to_string(code) == name
    assert vorn_core.layout_to_string(layout_code=code) == name


@pytest.mark.parametrize("function", [vorn_core.dtype_to_string, vorn_core.layout_to_string])
@pytest.mark.parametrize("bad", [-1, 2**32, 1.0, "1", None])
def test_code_functions_refuse_out_of_range_and_non_integers(function, bad):
    with pytest.raises(TypeError):
        function(bad)


def _python312():
    found = shutil.which("python3.12")
    candidates = ([found] if found else []) + sorted(
        glob.glob(os.path.expanduser("~/.pyenv/versions/3.12*/bin/python3.12"))
    )
    for candidate in candidates:
        probe = subprocess.run(
            [candidate, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
        )
        if probe.returncode == 0 and probe.stdout.startswith("3.12"):
            return candidate, probe.stdout.strip()
    pytest.skip("no python3.12 interpreter on this machine")


def test_import_under_another_interpreter_fails_with_the_version_guard(tmp_path):
    python312, version312 = _python312()
    shutil.copy(vorn_core.__file__, tmp_path / "vorn_core.so")
    result = subprocess.run(
        [python312, "-c", "import vorn_core"], cwd=tmp_path, capture_output=True, text=True
    )
    assert result.returncode != 0
    last_line = result.stderr.strip().splitlines()[-1]
    assert last_line == (
        "ImportError: Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version312}."
    )


def _elf_file():
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
    try:
        return importlib.import_module("elf_file")
    finally:
        sys.path.pop(0)


@pytest.mark.skipif(sys.platform != "linux", reason="reads an ELF file")
def test_module_exports_its_entry_point_alone():
    # Anything else exported (the core's functions, a C++ runtime linked in)
    # could bind to, or be bound by, another library in the same process.
    elf_file = _elf_file()
    image = Path(vorn_core.__file__).read_bytes()
    assert elf_file.exported_symbols(image) == {"PyInit_vorn_core"}
    assert "PyModule_Create2" in {s.name for s in elf_file.dynamic_symbols(image) if not s.defined}

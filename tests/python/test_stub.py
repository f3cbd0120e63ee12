"""The type stub describes exactly what the module defines: the same names, the
same parameters in the same order with the same defaults, the same docstrings.
Beside them it names, for type checkers only, the dicts the module takes and
returns.

pybind11 puts the runtime signature in the first line of every docstring it
makes, so the module's side is read from there."""

import ast
import pathlib
import sysconfig

import pytest

import vorn_core
from common import DOES_NOT_APPLY

STUB_PATH = pathlib.Path(__file__).resolve().parents[2] / "src" / "module" / "vorn_core.pyi"
STUB = ast.parse(STUB_PATH.read_text(encoding="utf-8"))
CLASSES = [vorn_core.Client, vorn_core.Server, vorn_core.Inspector]


def type_check_only(node) -> bool:
    return any(ast.unparse(decorator) == "type_check_only" for decorator in node.decorator_list)


def definitions(body) -> dict:
    """The names a stub body defines that the module has too, in order: imports,
    type aliases and @type_check_only classes define nothing of the module."""
    defined = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not type_check_only(node):
            defined[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            defined[node.target.id] = node
    return defined


def type_names() -> set:
    """The names the stub gives for type checkers only."""
    names = {node.name for node in STUB.body if isinstance(node, ast.ClassDef)}
    aliases = {node.targets[0].id for node in STUB.body if isinstance(node, ast.Assign)}
    aliases |= {node.name.id for node in STUB.body if isinstance(node, ast.TypeAlias)}
    return (names | aliases) - set(definitions(STUB.body))


def public(namespace) -> list:
    return [name for name in vars(namespace) if not name.startswith("_")]


def runtime_callables():
    """(qualified name, runtime object, stub node or None) in registration order."""
    stub = definitions(STUB.body)
    found = []
    for cls in CLASSES:
        members = definitions(stub[cls.__name__].body) if cls.__name__ in stub else {}
        for name in ["__init__", *public(cls)]:
            if isinstance(getattr(cls, name), property):
                continue
            found.append((f"{cls.__name__}.{name}", getattr(cls, name), members.get(name)))
    for name in public(vorn_core):
        if not isinstance(getattr(vorn_core, name), (type, int)):
            found.append((name, getattr(vorn_core, name), stub.get(name)))
    return found


CALLABLES = runtime_callables()


def runtime_signature(function) -> tuple[ast.FunctionDef, str]:
    """The signature line parsed as a definition, and the docstring text after it."""
    line, _, rest = function.__doc__.partition("\n")
    definition = ast.parse(f"def {line}: ...").body[0]
    return definition, rest.removeprefix("\n").removesuffix("\n")


def positional(definition: ast.FunctionDef) -> list[ast.arg]:
    return definition.args.posonlyargs + definition.args.args


def parameters(definition: ast.FunctionDef) -> tuple[int, list]:
    """How many parameters are positional-only, and (name, default) pairs in
    order; a parameter without default pairs with None."""
    arguments = definition.args
    assert not arguments.kwonlyargs
    assert arguments.vararg is None and arguments.kwarg is None
    names = positional(definition)
    defaults = [None] * (len(names) - len(arguments.defaults)) + arguments.defaults
    return len(arguments.posonlyargs), [
        (argument.arg, None if default is None else repr(ast.literal_eval(default)))
        for argument, default in zip(names, defaults, strict=True)
    ]


def test_the_stub_defines_the_module_names_in_registration_order():
    assert list(definitions(STUB.body)) == ["__version__", *public(vorn_core)]


def test_module_docstring_completes_the_runtime_one_and_version_and_constants_match():
    # The module's own docstring stops in the middle of a parenthesis; the
    # stub's closes it and goes on.
    stub_doc = ast.get_docstring(STUB, clean=False)
    assert stub_doc.startswith(vorn_core.__doc__.removesuffix(".") + ").")
    assert stub_doc.endswith(".")
    for name, node in definitions(STUB.body).items():
        if name == "__version__":
            # The build takes the version from pyproject.toml; the stub names only its type.
            assert ast.unparse(node.annotation) == "Final[str]" and node.value is None
            assert type(vorn_core.__version__) is str
            continue
        if isinstance(node, ast.AnnAssign):
            assert ast.unparse(node.annotation) == "Final", name
            value = ast.literal_eval(node.value)
            assert (type(value), value) == (
                type(getattr(vorn_core, name)),
                getattr(vorn_core, name),
            ), name


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_each_class_has_its_docstring_and_methods_in_registration_order(cls):
    node = definitions(STUB.body)[cls.__name__]
    assert ast.get_docstring(node, clean=False) == cls.__doc__
    assert list(definitions(node.body)) == ["__init__", *public(cls)]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_last_error_is_a_read_only_str_property_with_the_runtime_docstring(cls):
    stub = definitions(definitions(STUB.body)[cls.__name__].body)["last_error"]
    assert [ast.unparse(decorator) for decorator in stub.decorator_list] == ["property"]
    assert ast.unparse(stub.returns) == "str"
    assert isinstance(cls.last_error, property) and cls.last_error.fset is None
    assert ast.get_docstring(stub, clean=False) == cls.last_error.__doc__


@pytest.mark.parametrize(
    ("name", "function", "stub"), CALLABLES, ids=[name for name, _, _ in CALLABLES]
)
def test_each_callable_has_the_runtime_parameters_defaults_and_docstring(name, function, stub):
    assert stub is not None, f"{name} is missing from the stub"
    runtime, docstring = runtime_signature(function)
    assert parameters(stub) == parameters(runtime)
    assert (ast.get_docstring(stub, clean=False) or "") == docstring


@pytest.mark.parametrize(
    ("name", "function"),
    [(name, function) for name, function, _ in CALLABLES],
    ids=[name for name, _, _ in CALLABLES],
)
def test_each_callable_docstring_ends_with_a_newline(name, function):
    assert function.__doc__.endswith("\n"), name


def outer_types(annotation) -> tuple:
    """The outer type names of an annotation: dict[str, int] | None gives ("dict", "None")."""
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return outer_types(annotation.left) + outer_types(annotation.right)
    if isinstance(annotation, ast.Subscript):
        return outer_types(annotation.value)
    return (ast.unparse(annotation),)


# What each runtime kind may be written as in the stub: text parameters take
# str, bytes or bytearray; results are spelt out where pybind11 shows only a
# container or "object", each result kind in one of the spellings listed.
PARAMETER_TYPES = {
    "str": [("str", "bytes", "bytearray")],
    "int": [("int",)],
    "float": [("float",)],
    "bool": [("bool",)],
    "bytes": [("bytes",)],
    # checksum takes True, False or "auto"
    "object": [("object",), ("bool", "Literal")],
    "list": [("list",)],
    "dict": [("dict",)],
    "Buffer": [("collections.abc.Buffer",)],
    "Optional[float]": [("float", "None")],
    "Optional[str]": [("str", "None")],
}
RESULT_TYPES = {
    "bool": [("bool",)],
    "None": [("None",)],
    "int": [("int",)],
    "str": [("str",), ("DtypeName",), ("LayoutName",)],
    "dict": [("HeaderInfo",), ("InspectionReport",), ("RawInspectionReport",)],
    "list": [("list",)],
    "capsule": [("types.CapsuleType",)],
    "object": [
        ("Frame", "None"),
        ("StampedFrame", "None"),
        ("StampedFrameById", "None"),
        ("memoryview", "None"),
        ("int", "None"),
        ("tuple", "None"),
        ("list", "None"),
    ],
}


def test_every_name_for_type_checkers_is_absent_at_run_time_and_used_by_the_stub():
    names = type_names()
    assert names >= {"StreamSpec", "Frame", "StampedFrame", "HeaderInfo", "ReaderInfo"}
    source = STUB_PATH.read_text(encoding="utf-8")
    for name in names:
        assert not hasattr(vorn_core, name), name
        assert source.count(name) > 1, f"{name} is defined but never used"


@pytest.mark.parametrize(
    ("name", "function", "stub"), CALLABLES, ids=[name for name, _, _ in CALLABLES]
)
def test_each_annotation_matches_the_runtime_kind(name, function, stub):
    assert stub is not None, f"{name} is missing from the stub"
    runtime, _ = runtime_signature(function)
    pairs = list(zip(positional(runtime), positional(stub), strict=True))
    if "." in name:
        (_, stub_self), pairs = pairs[0], pairs[1:]
        assert stub_self.arg == "self" and stub_self.annotation is None
    for runtime_argument, stub_argument in pairs:
        assert (
            outer_types(stub_argument.annotation)
            in PARAMETER_TYPES[ast.unparse(runtime_argument.annotation)]
        )
    assert outer_types(stub.returns) in RESULT_TYPES[ast.unparse(runtime.returns)]


def test_an_installed_module_has_the_stub_package_beside_it():
    module = pathlib.Path(vorn_core.__file__).resolve()
    if module.parent != pathlib.Path(sysconfig.get_paths()["platlib"]).resolve():
        pytest.skip(
            f"{DOES_NOT_APPLY}the module under test is not the one installed with its stubs"
        )
    stubs = module.parent / "vorn_core-stubs"
    assert (stubs / "__init__.pyi").read_bytes() == STUB_PATH.read_bytes()
    assert not module.with_name("vorn_core.pyi").exists(), "a top-level stub that mypy ignores"

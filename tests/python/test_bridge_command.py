"""The vorn-bridge command itself: installed as a console script, helpful without Zenoh,
one line and exit code 2 for every error, and command-line options over --config."""

import socket
import subprocess
import sys
from pathlib import Path

import pytest

from bridge_processes import environment

CONSOLE_SCRIPT = Path(sys.executable).with_name("vorn-bridge")
WITHOUT_ZENOH = "import sys; sys.modules['zenoh'] = None; from vorn_tools.bridge.cli import main; sys.exit(main())"
WITHOUT_METADATA = (
    "import importlib.metadata as m, sys; "
    "m.requires = lambda name: (_ for _ in ()).throw(m.PackageNotFoundError(name)); "
    "sys.modules['zenoh'] = None; from vorn_tools.bridge.cli import main; sys.exit(main())"
)


def run_bridge(*args: str, program: str | None = None) -> subprocess.CompletedProcess:
    command = (
        [sys.executable, "-c", program, *args]
        if program
        else [
            sys.executable,
            "-m",
            "vorn_tools.bridge.cli",
            *args,
        ]
    )
    return subprocess.run(command, env=environment(), capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize(
    "args", [["export", "some-region"], ["import", "vorn/x", "--region", "y"], []]
)
def test_without_zenoh_the_command_names_the_bridge_requirements_and_exits_2(args):
    result = run_bridge(*args, program=WITHOUT_ZENOH)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1, result.stderr
    assert "pip install" in result.stderr and '"eclipse-zenoh' in result.stderr
    assert '"cryptography' in result.stderr


def test_without_zenoh_in_a_checkout_the_hint_installs_the_checkout_with_its_extra():
    result = run_bridge("export", "some-region", program=WITHOUT_METADATA)
    assert result.returncode == 2
    assert 'pip install ".[bridge]"' in result.stderr


def test_the_installed_console_script_runs():
    if not CONSOLE_SCRIPT.exists():
        pytest.skip('vorn-bridge is installed by pip install ".[bridge]"')
    result = subprocess.run(
        [str(CONSOLE_SCRIPT), "import", "--help"], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert "--region" in result.stdout and "--connect" in result.stdout


pytest.importorskip("zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'")


@pytest.fixture
def busy_port():
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        yield holder.getsockname()[1]


@pytest.fixture
def config_file(tmp_path):
    def write(text: str) -> str:
        path = tmp_path / f"zenoh-{len(list(tmp_path.iterdir()))}.json5"
        path.write_text(text)
        return str(path)

    return write


def test_each_error_is_one_line_naming_its_cause_with_exit_code_2(busy_port, config_file):
    cases = [
        (["export", "r", "--listen", "tcp/0.0.0.0:7447"], "plain-text endpoint tcp/0.0.0.0:7447"),
        (
            ["import", "k", "--region", "r", "--connect", "tcp/10.1.2.3:7447"],
            "plain-text endpoint tcp/10.1.2.3:7447",
        ),
        (["export", "r", "--connect", "ws/robot.lan:7447"], "plain-text endpoint ws/robot.lan"),
        (
            ["export", "r", "--config", config_file('{listen: {endpoints: ["tcp/0.0.0.0:0"]}}')],
            "plain-text endpoint tcp/0.0.0.0:0",
        ),
        (
            ["export", "r", "--listen", "tls/0.0.0.0:7447"],
            "need --tls-ca, --tls-cert and --tls-key",
        ),
        (["export", "r", "--tls-ca", "/no/such/ca.pem"], "--tls-ca /no/such/ca.pem: no such file"),
        (["export", "r", "--listen", "bogus"], "Endpoints must be of the form"),
        (["export", "r", "--control-from", "desk"], "--control-from names certificates"),
        (["export", "r", "--listen", f"tcp/127.0.0.1:{busy_port}"], "Address already in use"),
        (["export", "r", "--config", config_file("{mode: 3")], "cannot use --config"),
        (["export", "r", "--config", "/no/such/zenoh.json5"], "No such file or directory"),
        (["import", "k", "--region", "a/b"], "--region 'a/b' is not a valid region name"),
        (["import", "k", "--region", "x" * 300], "is not a valid region name"),
        (["export", "."], "'.' is not a valid region name"),
        (["import", "k", "--region", "r", "--max-region-bytes", "0"], "must be positive"),
        (["export", "r", "--bogus"], "unrecognized arguments: --bogus"),
        (["import", "k"], "the following arguments are required: --region"),
        (["certs", "/tmp/x", "--host", "../up"], "must be a plain file name"),
        (
            ["export", "r", "--listen", "tls/127.0.0.1:7447#enable_mtls=false"],
            "enable_mtls=false lets peers in",
        ),
        (
            ["import", "k", "--region", "r", "--connect", "tls/h:7447#verify_name_on_connect=0"],
            "verify_name_on_connect=0 lets peers in",
        ),
        (
            ["export", "r", "--listen", "tls/127.0.0.1:7447#root_ca_certificate_file=/x.pem"],
            "root_ca_certificate_file replaces the link's certificates",
        ),
        (
            [
                "import",
                "k",
                "--region",
                "r",
                "--config",
                config_file("{transport: {link: {tls: {verify_name_on_connect: false}}}}"),
            ],
            "transport/link/tls/verify_name_on_connect false",
        ),
        (
            [
                "export",
                "r",
                "--config",
                config_file("{transport: {link: {tls: {enable_mtls: false}}}}"),
            ],
            "transport/link/tls/enable_mtls false",
        ),
        (["import", "k", "--region", "r", "--exporter", "robot"], "--exporter names certificates"),
    ]
    for args, cause in cases:
        result = run_bridge(*args, "--quiet" if args[0] != "certs" else "--days=1")
        assert result.returncode == 2, (args, result.stderr)
        assert result.stderr.count("\n") == 1 and cause in result.stderr, (args, result.stderr)
        assert ".rs:" not in result.stderr and "Traceback" not in result.stderr


def test_insecure_allows_a_plain_listener_on_all_addresses_with_one_warning_line(caplog):
    from vorn_tools.bridge import cli, link

    args = cli.parse_args(
        ["export", "r", "--listen", "tcp/0.0.0.0:0", "--insecure"],
        link.add_endpoint_options,
        lambda commands: None,
    )
    config = link.zenoh_config(args)
    lines = [record.getMessage() for record in caplog.records]
    assert len(lines) == 1 and "tcp/0.0.0.0:0" in lines[0] and "--insecure" in lines[0]
    assert config.get_json("listen/endpoints") == '["tcp/0.0.0.0:0"]'
    assert config.get_json("transport/link/protocols") == "null", "every protocol allowed"


@pytest.mark.parametrize(
    "file, options, mode, multicast",
    [
        (None, [], None, False),
        ("{mode: 'client', scouting: {multicast: {enabled: true}}}", [], "client", True),
        (
            "{mode: 'client', scouting: {multicast: {enabled: true}}}",
            ["--mode", "router", "--no-multicast-scouting"],
            "router",
            False,
        ),
        ("{mode: 'router'}", ["--multicast-scouting"], "router", True),
        ("{connect: {timeout_ms: 5}}", [], None, False),
    ],
)
def test_only_options_given_on_the_command_line_replace_the_config_file(
    config_file, file, options, mode, multicast
):
    from vorn_tools.bridge import cli, link

    argv = ["import", "k", "--region", "r", *options]
    if file is not None:
        argv += ["--config", config_file(file)]
    args = cli.parse_args(argv, link.add_endpoint_options, lambda commands: None)
    config = link.zenoh_config(args)
    assert config.get_json("mode") == ("null" if mode is None else f'"{mode}"')
    assert config.get_json("scouting/multicast/enabled") == str(multicast).lower()
    assert config.get_json("listen/endpoints") == "[]", "a default listener on every address"
    assert config.get_json("transport/shared_memory/enabled") == "false"


@pytest.mark.parametrize(
    "options, protocols, autoconnect",
    [
        (["--multicast-scouting"], '["tls"]', "null"),
        (["--connect", "tcp/127.0.0.1:7447", "--multicast-scouting"], '["tcp","tls"]', "[]"),
        (["--connect", "tcp/0.0.0.0:7447", "--insecure"], "null", "null"),
    ],
)
def test_links_that_scouting_makes_follow_the_rule_for_explicit_ones(
    options, protocols, autoconnect
):
    """Without --insecure Zenoh opens links of the explicit endpoints' protocols and TLS only,
    and none by scouting once a plain-text (loopback) endpoint is among them. An importer
    never dials a peer that scouting or gossip names, whatever its options."""
    from vorn_tools.bridge import cli, link

    for argv, expected in (
        (["export", "r"], autoconnect),
        (["import", "k", "--region", "r"], "[]"),
    ):
        args = cli.parse_args([*argv, *options], link.add_endpoint_options, lambda commands: None)
        config = link.zenoh_config(args)
        assert config.get_json("transport/link/protocols") == protocols
        assert config.get_json("scouting/multicast/autoconnect") == expected, argv
        assert config.get_json("scouting/gossip/autoconnect") == expected, argv


def test_certs_signs_every_host_with_one_ca_also_across_runs(tmp_path):
    import ipaddress
    import stat

    from cryptography import x509

    from bridge_processes import make_certs

    first = make_certs(tmp_path, "robot,10.0.0.5,robot.lan")
    second = make_certs(tmp_path, "desk")
    ca = x509.load_pem_x509_certificate((tmp_path / "ca.pem").read_bytes())
    for files, names in ((first["robot"], ["robot", "robot.lan"]), (second["desk"], ["desk"])):
        _, certificate_path, key_path = files
        certificate = x509.load_pem_x509_certificate(certificate_path.read_bytes())
        certificate.verify_directly_issued_by(ca)
        alternative = certificate.extensions.get_extension_for_class(
            x509.SubjectAlternativeName
        ).value
        assert alternative.get_values_for_type(x509.DNSName) == names
        assert stat.S_IMODE(key_path.stat().st_mode) == 0o600
    robot = x509.load_pem_x509_certificate(first["robot"][1].read_bytes())
    addresses = robot.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert addresses.get_values_for_type(x509.IPAddress) == [ipaddress.ip_address("10.0.0.5")]
    assert stat.S_IMODE((tmp_path / "ca.key").stat().st_mode) == 0o600


def test_certs_refuses_to_overwrite_a_host_s_files_unless_asked(tmp_path):
    from bridge_processes import make_certs

    make_certs(tmp_path, "robot")
    kept = {path.name: path.read_bytes() for path in tmp_path.iterdir()}
    for argv in (["--host", "robot"], ["--host", "desk", "--host", "robot,10.0.0.5"]):
        result = run_bridge("certs", str(tmp_path), *argv)
        assert result.returncode == 2, result.stderr
        assert result.stderr.count("\n") == 1 and "give --overwrite" in result.stderr
        assert {path.name: path.read_bytes() for path in tmp_path.iterdir()} == kept
    result = run_bridge("certs", str(tmp_path), "--host", "robot", "--overwrite")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "robot.key").read_bytes() != kept["robot.key"]
    assert (tmp_path / "ca.key").read_bytes() == kept["ca.key"]
    (tmp_path / "ca.key").unlink()
    result = run_bridge("certs", str(tmp_path), "--host", "desk")
    assert result.returncode == 2 and "ca.pem exists" in result.stderr, result.stderr


def test_certs_refuses_a_ca_key_that_cannot_sign_in_one_line(tmp_path):
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import x25519

    from bridge_processes import make_certs

    make_certs(tmp_path, "robot")
    key = x25519.X25519PrivateKey.generate()
    (tmp_path / "ca.key").write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )
    result = run_bridge("certs", str(tmp_path), "--host", "desk")
    assert result.returncode == 2, result.stderr
    assert result.stderr.count("\n") == 1, result.stderr
    assert "ca.key holds a key of type X25519PrivateKey, which cannot sign" in result.stderr
    assert not (tmp_path / "desk.pem").exists() and not (tmp_path / "desk.key").exists()

"""vorn-bridge certs: a small certificate authority and one certificate per host.

    vorn-bridge certs DIR --host robot,10.0.0.5 --host desk

DIR/ca.pem is the CA every peer checks the others against and DIR/ca.key its
key, which stays on the machine that makes certificates: a later run with the
same DIR signs new hosts with the same CA. Each --host makes DIR/NAME.pem and
DIR/NAME.key for its first name, valid for every comma-separated name or IP
address given, and usable both to accept and to open links, as mutual TLS
needs. Keys are written readable by their owner only. A host's files that
exist already are kept, and the command refuses to run, unless --overwrite
says to replace them; so is a CA certificate without its key beside it.
"""

from __future__ import annotations

import argparse
import datetime
import ipaddress
import os
import typing
from pathlib import Path
from typing import TypeIs

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.types import (
    CertificateIssuerPrivateKeyTypes,
    CertificatePublicKeyTypes,
    PrivateKeyTypes,
)
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from vorn_tools.bridge.errors import BridgeError

CA_DAYS = 3650
CA_NAME = "vorn-bridge CA"


def add_certs_command[P: argparse.ArgumentParser](commands: argparse._SubParsersAction[P]) -> None:
    certs = commands.add_parser("certs", help="make a CA and host certificates for mutual TLS")
    certs.add_argument("dir", help="the directory to write them to (made if missing)")
    certs.add_argument(
        "--host",
        action="append",
        required=True,
        metavar="NAME[,NAME...]",
        help="a host's names and IP addresses, its first name naming its files (repeatable)",
    )
    certs.add_argument(
        "--days", type=int, default=825, help="how long host certificates stay valid (default 825)"
    )
    certs.add_argument(
        "--overwrite",
        action="store_true",
        help="replace a host's certificate and key that exist already (default: refuse)",
    )


def _subject_name(name: str) -> x509.GeneralName:
    try:
        return x509.IPAddress(ipaddress.ip_address(name))
    except ValueError:
        return x509.DNSName(name)


def _can_sign(key: PrivateKeyTypes) -> TypeIs[CertificateIssuerPrivateKeyTypes]:
    return isinstance(key, typing.get_args(CertificateIssuerPrivateKeyTypes))


def _write_key(path: Path, key: PrivateKeyTypes) -> None:
    data = key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)
    os.chmod(path, 0o600)


def _write_certificate(path: Path, certificate: x509.Certificate) -> None:
    path.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))


def _builder(
    subject: str, issuer: x509.Name, public_key: CertificatePublicKeyTypes, days: int
) -> x509.CertificateBuilder:
    now = datetime.datetime.now(datetime.UTC)
    return (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
        .issuer_name(issuer)
        .public_key(public_key)
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=days))
    )


def load_or_make_ca(directory: Path) -> tuple[x509.Certificate, CertificateIssuerPrivateKeyTypes]:
    """The CA certificate and key of directory, made there first when it holds none."""
    certificate_path, key_path = directory / "ca.pem", directory / "ca.key"
    if certificate_path.exists() and key_path.exists():
        certificate = x509.load_pem_x509_certificate(certificate_path.read_bytes())
        loaded = serialization.load_pem_private_key(key_path.read_bytes(), password=None)
        if not _can_sign(loaded):
            raise ValueError(
                f"{key_path} holds a key of type {type(loaded).__name__}, which cannot sign"
            )
        return certificate, loaded
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, CA_NAME)])
    certificate = (
        _builder(CA_NAME, name, key.public_key(), CA_DAYS)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=False,
                content_commitment=False,
                key_encipherment=False,
                data_encipherment=False,
                key_agreement=False,
                key_cert_sign=True,
                crl_sign=True,
                encipher_only=False,
                decipher_only=False,
            ),
            critical=True,
        )
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    _write_key(key_path, key)
    _write_certificate(certificate_path, certificate)
    return certificate, key


def make_host_certificate(
    directory: Path,
    names: list[str],
    ca: x509.Certificate,
    ca_key: CertificateIssuerPrivateKeyTypes,
    days: int,
) -> Path:
    key = ec.generate_private_key(ec.SECP256R1())
    certificate = (
        _builder(names[0], ca.subject, key.public_key(), days)
        .add_extension(
            x509.SubjectAlternativeName([_subject_name(name) for name in names]), critical=False
        )
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(
            x509.ExtendedKeyUsage(
                [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]
            ),
            critical=False,
        )
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False
        )
        .sign(ca_key, hashes.SHA256())
    )
    path = directory / f"{names[0]}.pem"
    _write_key(directory / f"{names[0]}.key", key)
    _write_certificate(path, certificate)
    return path


def _refuse_to_overwrite(directory: Path, hosts: list[str]) -> None:
    """Refuses before anything is written when a host's file exists, or the CA's certificate
    without its key (a new CA would replace it)."""
    existing = [directory / f"{host}{suffix}" for host in hosts for suffix in (".pem", ".key")] + [
        directory / "ca.pem"
    ] * (not (directory / "ca.key").exists())
    found = [path for path in existing if path.exists()]
    if found:
        raise BridgeError(
            f"{found[0]} exists: give --overwrite to replace it (peers that trust the "
            "old certificate or key stop trusting this host)"
        )


def run_certs(args: argparse.Namespace) -> int:
    hosts = [[name.strip() for name in value.split(",") if name.strip()] for value in args.host]
    for names in hosts:
        if not names or "/" in names[0] or names[0].startswith("."):
            raise BridgeError(
                f"--host {','.join(names)!r}: the first name must be a plain file name"
            )
    if args.days <= 0:
        raise BridgeError(f"--days {args.days}: must be positive")
    directory = Path(args.dir)
    if not args.overwrite:
        _refuse_to_overwrite(directory, [names[0] for names in hosts])
    try:
        directory.mkdir(parents=True, exist_ok=True)
        ca, ca_key = load_or_make_ca(directory)
        for names in hosts:
            path = make_host_certificate(directory, names, ca, ca_key, args.days)
            print(f"{path} and {path.with_suffix('.key')}: {', '.join(names)}")
    except (OSError, ValueError) as error:
        raise BridgeError(f"cannot write certificates to {directory}: {error}") from None
    print(f"{directory / 'ca.pem'}: the CA every host needs; keep {directory / 'ca.key'} private")
    return 0

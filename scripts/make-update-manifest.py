#!/usr/bin/env python3
"""Signs a release's installer and writes the update manifest (latest.json).

Usage:
  make-update-manifest.py --installer FILE --version X.Y.Z --url-base https://HOST/PATH
                          --secret-key FILE --public-key BASE64 --output latest.json
                          [--notes TEXT] [--target windows-x86_64]

The installer is signed with the `minisign` tool and the secret key the
releaser names; the signature is checked against --public-key (the Base64
text of the public-key file that the build gives the updater) before
anything is written, so a manifest that no installed program would accept
is never published. The installer is expected at URL-BASE/<its file name>.

The key's password: minisign asks for it on the terminal, or takes it from
the environment variable QUILLMAR_UPDATE_KEY_PASSWORD. It is never printed.

The signature's trusted comment (signed with the installer, so nobody can
change it) names what was signed: "timestamp:T file:NAME version:X.Y.Z
target:TARGET". The updater installs a release only when that version is the
manifest's and newer than its own, and the target is its own, so an older
signed installer cannot be offered again as a newer release.

The manifest is what the updater reads: {"version", "notes", "pub_date",
"platforms": {TARGET: {"url", "signature"}}}, the signature being the
Base64 of the ".minisig" file. It replaces OUTPUT in one step; on any error
OUTPUT is left as it was.
"""
import argparse
import base64
import binascii
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time

PASSWORD_VARIABLE = "QUILLMAR_UPDATE_KEY_PASSWORD"
# The updater's own rule: three numbers without leading zeros, then an
# optional pre-release and build part.
SEMVER = re.compile(r"^v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)"
                    r"(-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?"
                    r"(\+[0-9A-Za-z.-]+)?$")
# The updater keeps the download's last path segment as the file it starts;
# anything that would need escaping makes it fall back to a name without
# the .exe ending.
PLAIN_NAME = re.compile(r"^[A-Za-z0-9._-]+$")


class Refused(Exception):
    pass


def check_inputs(args):
    if not os.path.isfile(args.installer):
        raise Refused(f"the installer {args.installer} is not a file")
    name = os.path.basename(args.installer)
    if not PLAIN_NAME.match(name) or name in (".", ".."):
        raise Refused(f"the installer's file name {name!r} must be letters, digits, '.', '_' and '-' only")
    if not SEMVER.match(args.version):
        raise Refused(f"the version {args.version!r} is not a semantic version (such as 0.1.21)")
    if not PLAIN_NAME.match(args.target):
        raise Refused(f"the target {args.target!r} must be letters, digits, '.', '_' and '-' only")
    if not re.match(r"^https://[^/?#]+(/[^?#]*)?$", args.url_base):
        raise Refused(f"the download address base {args.url_base!r} must be an https address without query")
    if not os.path.isfile(args.secret_key):
        raise Refused(f"the secret key {args.secret_key} is not a file")
    try:
        public_key = base64.b64decode(args.public_key.strip(), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError):
        raise Refused("the public key is not the Base64 text of a minisign public-key file") from None
    if not public_key.startswith("untrusted comment:"):
        raise Refused("the public key is not the Base64 text of a minisign public-key file")
    return name, public_key


def minisign_problem(completed):
    # minisign's own last words, without its password prompts.
    lines = [line.strip() for line in (completed.stderr + completed.stdout).replace("Password:", "\n").splitlines()]
    lines = [line for line in lines if line and not line.startswith("Deriving a key")]
    return lines[-1] if lines else f"exit code {completed.returncode}"


def trusted_comment(name, version, target):
    return f"timestamp:{int(time.time())} file:{name} version:{version} target:{target}"


def sign(installer, secret_key, folder, comment):
    signature = os.path.join(folder, "installer.minisig")
    command = ["minisign", "-S", "-s", secret_key, "-m", installer, "-x", signature, "-t", comment]
    password = os.environ.get(PASSWORD_VARIABLE)
    try:
        if password is None:
            # The terminal is minisign's: it asks for the password itself.
            completed = subprocess.run(command, text=True, stdout=subprocess.PIPE, stderr=None)
            completed.stderr = ""
        else:
            completed = subprocess.run(command, text=True, input=password + "\n", capture_output=True)
    except FileNotFoundError:
        raise Refused("the minisign tool was not found (Debian package minisign)") from None
    if completed.returncode != 0 or not os.path.isfile(signature):
        raise Refused("minisign could not sign the installer: " + minisign_problem(completed))
    with open(signature, encoding="utf-8") as file:
        return file.read()


def verify(installer, signature_text, public_key, folder):
    key_file = os.path.join(folder, "updater.pub")
    signature_file = os.path.join(folder, "installer.minisig")
    with open(key_file, "w", encoding="utf-8") as file:
        file.write(public_key)
    with open(signature_file, "w", encoding="utf-8") as file:
        file.write(signature_text)
    completed = subprocess.run(["minisign", "-V", "-q", "-p", key_file, "-m", installer, "-x", signature_file],
                               text=True, capture_output=True)
    if completed.returncode != 0:
        raise Refused("the signature does not verify with the updater's public key (was the installer signed "
                      "with the matching secret key?): " + minisign_problem(completed))


def write_atomically(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".latest-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    directory = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def main():
    parser = argparse.ArgumentParser(description="Signs an installer and writes the update manifest.")
    parser.add_argument("--installer", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--url-base", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--public-key", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--notes")
    parser.add_argument("--target", default="windows-x86_64")
    args = parser.parse_args()
    try:
        name, public_key = check_inputs(args)
        with tempfile.TemporaryDirectory(prefix="quillmar-sign-") as folder:
            signature = sign(args.installer, args.secret_key, folder,
                             trusted_comment(name, args.version, args.target))
            verify(args.installer, signature, public_key, folder)
        manifest = {
            "version": args.version,
            "notes": args.notes,
            "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": {
                args.target: {
                    "url": args.url_base.rstrip("/") + "/" + name,
                    "signature": base64.b64encode(signature.encode("utf-8")).decode("ascii"),
                },
            },
        }
        write_atomically(args.output, json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")
    except Refused as refusal:
        sys.exit(f"make-update-manifest: {refusal}")
    except OSError as error:
        sys.exit(f"make-update-manifest: {error}")
    print(f"make-update-manifest: wrote {args.output} for {name} {args.version}")


if __name__ == "__main__":
    main()

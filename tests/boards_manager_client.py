#!/usr/bin/env python3
"""A Boards Manager client for the tests, written from the published rules
of package indexes: fetch the index, fetch each archive it names for this
host, check size and SHA-256 checksum, and unpack it without its one top
folder into PACKAGES/<packager>/hardware/<arch>/<version> and
PACKAGES/<packager>/tools/<name>/<version>.

    boards_manager_client.py INDEX_URL PACKAGES_DIR

Prints one line per installed folder; a fault ends it with status 1 and a
line that says which archive and why."""
import hashlib
import io
import json
import os
import sys
import tarfile
import urllib.request

HOST = "x86_64-linux-gnu"


def fail(text):
    print("boards manager: " + text, file=sys.stderr)
    sys.exit(1)


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def install(entry, dest):
    data = fetch(entry["url"])
    if str(len(data)) != entry["size"]:
        fail("%s: size %d, the index says %s" % (entry["archiveFileName"], len(data), entry["size"]))
    algorithm, _, digest = entry["checksum"].partition(":")
    if algorithm != "SHA-256" or hashlib.sha256(data).hexdigest() != digest:
        fail("%s: checksum mismatch" % entry["archiveFileName"])
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        members = tar.getmembers()
        tops = {m.name.split("/")[0] for m in members}
        if len(tops) != 1:
            fail("%s: %d top folders, one expected" % (entry["archiveFileName"], len(tops)))
        for m in members:
            parts = m.name.split("/")[1:]
            if not parts or parts == [""]:
                continue
            if any(p in (".", "..") for p in parts) or m.issym() or m.islnk():
                fail("%s: unsafe member %s" % (entry["archiveFileName"], m.name))
            target = os.path.join(dest, *[p for p in parts if p])
            if m.isdir():
                os.makedirs(target, exist_ok=True)
            elif m.isfile():
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(tar.extractfile(m).read())
                os.chmod(target, m.mode & 0o777)
    print(dest)


def main():
    index_url, packages = sys.argv[1], sys.argv[2]
    index = json.loads(fetch(index_url))
    for package in index["packages"]:
        for key in ("name", "maintainer", "websiteURL", "email", "platforms", "tools"):
            if key not in package:
                fail("the package has no %s" % key)
        tools = {(t["name"], t["version"]): t for t in package["tools"]}
        for platform in package["platforms"]:
            for key in ("name", "architecture", "version", "category", "url", "archiveFileName", "checksum",
                        "size", "boards", "toolsDependencies"):
                if key not in platform:
                    fail("the platform has no %s" % key)
            if not isinstance(platform["size"], str):
                fail("the platform's size is no string")
            install(platform, os.path.join(packages, package["name"], "hardware", platform["architecture"],
                                           platform["version"]))
            wanted = [(d["name"], d["version"]) for d in platform["toolsDependencies"]]
            for name in [d["name"] for d in platform.get("discoveryDependencies", []) +
                         platform.get("monitorDependencies", [])]:
                if not any(n == name for n, _ in wanted):
                    fail("the discovery or monitor %s is no tool dependency" % name)
            for name, version in wanted:
                tool = tools.get((name, version))
                if tool is None:
                    fail("the tool %s %s is not in the index" % (name, version))
                systems = [s for s in tool["systems"] if s["host"] == HOST]
                if len(systems) != 1:
                    fail("the tool %s has no archive for %s" % (name, HOST))
                install(systems[0], os.path.join(packages, package["name"], "tools", name, version))


main()

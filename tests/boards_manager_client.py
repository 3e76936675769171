#!/usr/bin/env python3
"""A Boards Manager client for the tests, written from the published rules
of package indexes and from what the clients do with them.

    boards_manager_client.py INDEX_URL DATA_DIR install PACKAGER:ARCH[@VERSION]
    boards_manager_client.py INDEX_URL DATA_DIR upgrade PACKAGER:ARCH

It fetches the index, and for the platform release asked for (the newest
without @VERSION; `upgrade` only when it is newer than the one installed)
fetches the platform's archive and each tool it depends on that is not
installed yet, checks each archive's size and SHA-256 checksum, and unpacks
it without its one top folder into DATA_DIR/packages/<packager>/hardware/
<arch>/<version> and DATA_DIR/packages/<packager>/tools/<name>/<version>.
Downloads are kept in DATA_DIR/staging/ and fetched again only when the
kept file's size or checksum is not the index's. Another installed release
of the platform is then removed, and so is a tool that no installed
platform needs any more.

Prints one line per folder installed or removed; a fault ends it with
status 1 and a line that says which archive and why."""
import hashlib
import io
import json
import os
import re
import shutil
import sys
import tarfile
import urllib.request

HOST = "x86_64-linux-gnu"
SEMVER = re.compile(r"^(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$")


def fail(text):
    print("boards manager: " + text, file=sys.stderr)
    sys.exit(1)


def version_key(text):
    """Orders versions as the clients do: semantic versions, a missing
    minor or patch number is 0, a pre-release comes before its release."""
    m = SEMVER.match(text)
    if not m:
        fail("%s is no version" % text)
    core = tuple(int(n or 0) for n in m.group(1, 2, 3))
    if m.group(4) is None:
        return core + (1, ())
    pre = tuple((0, int(p), "") if p.isdigit() else (1, 0, p) for p in m.group(4).split("."))
    return core + (0, pre)


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def archive_ok(entry, data):
    algorithm, _, digest = entry["checksum"].partition(":")
    return (str(len(data)) == entry["size"] and algorithm == "SHA-256" and
            hashlib.sha256(data).hexdigest() == digest)


def download(entry, cache):
    """The archive's bytes, from the cache when they are whole there."""
    kept = os.path.join(cache, entry["archiveFileName"])
    if os.path.isfile(kept):
        with open(kept, "rb") as f:
            data = f.read()
        if archive_ok(entry, data):
            return data
    data = fetch(entry["url"])
    if str(len(data)) != entry["size"]:
        fail("%s: size %d, the index says %s" % (entry["archiveFileName"], len(data), entry["size"]))
    if not archive_ok(entry, data):
        fail("%s: checksum mismatch" % entry["archiveFileName"])
    os.makedirs(cache, exist_ok=True)
    with open(kept, "wb") as f:
        f.write(data)
    return data


def unpack(entry, data, dest):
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
    print("installed " + dest)


def check_index(index):
    for package in index["packages"]:
        for key in ("name", "maintainer", "websiteURL", "email", "platforms", "tools"):
            if key not in package:
                fail("the package has no %s" % key)
        for platform in package["platforms"]:
            for key in ("name", "architecture", "version", "category", "url", "archiveFileName", "checksum",
                        "size", "boards", "toolsDependencies"):
                if key not in platform:
                    fail("the platform has no %s" % key)
            if not isinstance(platform["size"], str):
                fail("the platform's size is no string")
            version_key(platform["version"])
            wanted = {d["name"] for d in platform["toolsDependencies"]}
            for d in platform.get("discoveryDependencies", []) + platform.get("monitorDependencies", []):
                if d["name"] not in wanted:
                    fail("the discovery or monitor %s is no tool dependency" % d["name"])


def installed_versions(folder):
    return sorted(os.listdir(folder), key=version_key) if os.path.isdir(folder) else []


def install_release(package, platform, data_dir):
    root = os.path.join(data_dir, "packages", package["name"])
    cache = os.path.join(data_dir, "staging", "packages")
    tools = {(t["name"], t["version"]): t for t in package["tools"]}
    # Every archive is fetched and checked before anything is unpacked.
    plan = []
    for d in platform["toolsDependencies"]:
        tool = tools.get((d["name"], d["version"]))
        if tool is None:
            fail("the tool %s %s is not in the index" % (d["name"], d["version"]))
        systems = [s for s in tool["systems"] if s["host"] == HOST]
        if len(systems) != 1:
            fail("the tool %s has no archive for %s" % (d["name"], HOST))
        dest = os.path.join(root, "tools", d["name"], d["version"])
        if not os.path.isdir(dest):
            plan.append((systems[0], dest))
    arch_dir = os.path.join(root, "hardware", platform["architecture"])
    plan.append((platform, os.path.join(arch_dir, platform["version"])))
    fetched = [(entry, download(entry, cache), dest) for entry, dest in plan]
    for entry, data, dest in fetched:
        unpack(entry, data, dest)
    # One release of a platform is installed at a time.
    for other in installed_versions(arch_dir):
        if other != platform["version"]:
            shutil.rmtree(os.path.join(arch_dir, other))
            print("removed " + os.path.join(arch_dir, other))
    # A tool that no installed platform depends on goes with its platform.
    needed = set()
    for p in package["platforms"]:
        if os.path.isdir(os.path.join(root, "hardware", p["architecture"], p["version"])):
            needed |= {(d["name"], d["version"]) for d in p["toolsDependencies"]}
    for name in os.listdir(os.path.join(root, "tools")):
        for version in installed_versions(os.path.join(root, "tools", name)):
            if (name, version) not in needed:
                shutil.rmtree(os.path.join(root, "tools", name, version))
                print("removed " + os.path.join(root, "tools", name, version))


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ("install", "upgrade"):
        fail("usage: INDEX_URL DATA_DIR install PACKAGER:ARCH[@VERSION] | upgrade PACKAGER:ARCH")
    index_url, data_dir, command, wanted = sys.argv[1:]
    name, _, version = wanted.partition("@")
    packager, _, architecture = name.partition(":")
    index = json.loads(fetch(index_url))
    check_index(index)
    package = next((p for p in index["packages"] if p["name"] == packager), None)
    if package is None:
        fail("no package %s in the index" % packager)
    releases = [p for p in package["platforms"] if p["architecture"] == architecture]
    if not releases:
        fail("no platform %s in the index" % name)
    if version:
        release = next((p for p in releases if version_key(p["version"]) == version_key(version)), None)
        if release is None:
            fail("no release %s of %s in the index" % (version, name))
    else:
        release = max(releases, key=lambda p: version_key(p["version"]))
    arch_dir = os.path.join(data_dir, "packages", packager, "hardware", architecture)
    present = installed_versions(arch_dir)
    if command == "upgrade":
        if not present:
            fail("%s is not installed" % name)
        if version_key(present[-1]) >= version_key(release["version"]):
            print("%s %s is the newest" % (name, present[-1]))
            return
    if release["version"] in present:
        print("%s %s is installed already" % (name, release["version"]))
        return
    install_release(package, release, data_dir)


main()

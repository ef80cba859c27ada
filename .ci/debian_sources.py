"""The machine's own apt sources, read as apt reads them: the one-line
entries of sources.list and sources.list.d/*.list, and the deb822 stanzas of
sources.list.d/*.sources. Shared by .ci/newest_boost and .ci/fresh_debian,
which name no mirror of their own."""

import glob
import pathlib
import re
import sys


def codename() -> str:
    for line in pathlib.Path("/etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        if key == "VERSION_CODENAME":
            return value.strip().strip('"')
    sys.exit(f"{pathlib.Path(sys.argv[0]).name}: /etc/os-release names no release codename")


def one_line_entries(path: str):
    """(uris, suites, components, options) of each `deb` line of a one-line source list."""
    for line in open(path, encoding="utf-8"):
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        options = {}
        if words and words[0].startswith("["):
            text = []
            while words:
                text.append(words.pop(0))
                if text[-1].endswith("]"):
                    break
            for item in " ".join(text).strip("[]").split():
                key, _, value = item.partition("=")
                options[key.lower()] = value
        if len(words) >= 2:
            yield [words[0]], [words[1]], words[2:], options


def deb822_entries(path: str):
    """(uris, suites, components, options) of each stanza of Types deb in a .sources file."""
    text = open(path, encoding="utf-8").read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        options = {"signed-by": fields["signed-by"]} if "signed-by" in fields else {}
        yield (fields.get("uris", "").split(), fields.get("suites", "").split(),
               fields.get("components", "").split(), options)


def entries():
    """Every `deb` entry of the machine, one-line lists first."""
    files = sorted(glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list"))
    found = [e for f in files for e in one_line_entries(f)]
    found += [e for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")) for e in deb822_entries(f)]
    return found


def keyring_file(options: dict) -> str:
    """The keyring file an entry names, if it names one (an inline key block is no file)."""
    keyring = options.get("signed-by", "")
    if keyring and "\n" not in keyring and "BEGIN PGP" not in keyring:
        return keyring
    return ""


def release_archives(release: str):
    """(uri, keyring) of each archive that serves `release` itself (not its
    -updates or -security suites) with its main component."""
    seen = []
    for uris, suites, components, options in entries():
        if release not in suites or "main" not in components:
            continue
        for uri in uris:
            if (uri, keyring_file(options)) not in seen:
                seen.append((uri, keyring_file(options)))
    return seen

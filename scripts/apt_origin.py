#!/usr/bin/env python3
"""Prints the archive URI and keyring of the machine's own APT source for a
Debian release (argument: its codename), as "URI KEYRING" on one line, so
that another suite of the same archive can be added the same way. Reads both
the deb822 .sources files and the one-line .list format."""
import glob
import sys


def deb822_entries(text):
    for stanza in text.split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            yield uri, fields.get("suites", "").split(), fields.get("signed-by", "")


def one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        key = ""
        words = words[1:]
        if words and words[0].startswith("["):
            options = []
            while words:
                options.append(words.pop(0))
                if options[-1].endswith("]"):
                    break
            for option in " ".join(options).strip("[]").split():
                if option.startswith("signed-by="):
                    key = option.split("=", 1)[1]
        if len(words) >= 2:
            yield words[0], [words[1]], key


def main():
    codename = sys.argv[1]
    entries = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        entries += deb822_entries(open(path).read())
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            entries += one_line_entries(open(path).read())
        except OSError:
            pass
    for uri, suites, key in entries:
        if codename in suites:
            print(uri, key)
            return
    # No exact match: nothing printed, and the caller says so.


if __name__ == "__main__":
    main()

"""Making self-extracting files and checking what they extract, for the
end-to-end tests and the demo."""

import filecmp
import os
import shutil
import subprocess

import bench

SFXBUILD = os.path.join(bench.BUILD, "bin", "sfxbuild")
TITLE = "Tarsel Self-Extractor"
ID_INTRO, ID_OVERWRITE, ID_FOLDER, ID_STATUS, ID_BROWSE, ID_METER = 101, 102, 106, 109, 115, 201
ID_HELP, ID_ABOUT, ID_RUN_ARCHIVER = 104, 112, 113
ID_PASSWORD = 402


def build(source, out, *options):
    """Runs sfxbuild; returns the path of the self-extracting file."""
    subprocess.run([SFXBUILD, "-o", out, *options, source], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def write_tree(root, files):
    """Makes `root` afresh, holding `files` (a relative name -> its text or
    bytes); returns root."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
    return root


def zip_folder(folder, out, *options):
    """An archive of the folder's contents made by Info-ZIP zip."""
    subprocess.run(["zip", "-q", "-r", *options, os.path.abspath(out), "."], cwd=folder,
                   check=True)
    return out


def tree_differences(expected, actual):
    """Relative paths whose presence or contents differ between two trees."""
    found = []
    for root, dirs, files in os.walk(expected):
        for name in dirs + files:
            a = os.path.join(root, name)
            rel = os.path.relpath(a, expected)
            b = os.path.join(actual, rel)
            if not os.path.exists(b):
                found.append("missing " + rel)
            elif os.path.isfile(a) and not filecmp.cmp(a, b, shallow=False):
                found.append("differs " + rel)
    for root, dirs, files in os.walk(actual):
        for name in dirs + files:
            rel = os.path.relpath(os.path.join(root, name), actual)
            if not os.path.exists(os.path.join(expected, rel)):
                found.append("extra " + rel)
    return sorted(found)


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)

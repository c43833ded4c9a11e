"""The demo: builds a self-extracting file from the bundled sample folder,
runs it under Wine as a user would (the dialog comes up, a folder is typed
in, Unzip is pressed, the finished box is answered, the dialog closed) and
compares what it extracted with the sample.

    python3 tests/e2e/demo.py WORK_FOLDER

The end-to-end test test_demo runs the same code on the test run's bench."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402
import sfx  # noqa: E402

SAMPLE = os.path.join(bench.ROOT, "samples", "greetings")


def build_demo(work):
    """The demo's self-extracting file, built from the sample folder."""
    exe = os.path.join(work, "greetings.exe")
    subprocess.run([os.path.join(bench.BUILD, "bin", "sfxbuild"), "-o", exe,
                    "--caption", "Greetings",
                    "--info", "The Tarsel Self-Extractor demo, built by sfxbuild.", SAMPLE],
                   check=True)
    return exe


def run_demo(b, work, say=print):
    """Runs the demo on bench b; returns the stub's exit code and the
    differences between the sample and what was extracted."""
    exe = build_demo(work)
    say("built %s" % exe)
    target = os.path.abspath(os.path.join(work, "unzipped"))
    d = b.driver()
    d.start(bench.unix_to_wine(exe))
    dialog = d.wait_window(sfx.TITLE + " - " + os.path.basename(exe), 30)
    say("the dialog is up: %r" % dialog.text(sfx.ID_INTRO))
    d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(target))
    d.click(dialog, bench.IDOK)
    # The dialog's status line says the same words as the box, so the wait
    # is for the message box itself.
    done = d.wait_box("unzipped successfully", 60)
    say(done.message)
    d.answer(done, bench.IDOK)
    d.click(dialog, bench.IDCANCEL)
    code = d.exit_code(30)
    differences = sfx.tree_differences(SAMPLE, target)
    return code, differences


def main(work):
    os.makedirs(work, exist_ok=True)
    with bench.Bench() as b:
        code, differences = run_demo(b, work, lambda text: print("demo: " + text, flush=True))
    for line in differences:
        print("demo: " + line)
    print("demo: exit code %d; %s" % (code, "files identical to the sample" if not differences
                                        else "files differ"))
    return 0 if code == 0 and not differences else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

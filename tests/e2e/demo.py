"""The demo: runs a self-extracting file under Wine as a user would and
checks what it extracts.

    python3 tests/e2e/demo.py FILE.exe SAMPLE_FOLDER WORK_FOLDER

Screenshots of the dialog before and after the run go to WORK_FOLDER."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402
import sfx  # noqa: E402


def main(exe, sample, work):
    target = os.path.abspath(os.path.join(work, "unzipped"))
    print("demo: starting Wine (the first start makes a Wine prefix, which takes a while)",
          flush=True)
    with bench.Bench() as b:
        d = b.driver()
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - " + os.path.basename(exe), 300)
        print("demo: the dialog is up: %r" % dialog.text(sfx.ID_INTRO))
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(target))
        b.screenshot(os.path.join(work, "dialog.png"))
        d.click(dialog, bench.IDOK)
        done = d.wait_window("unzipped successfully", 600)
        print("demo: %s" % done.message)
        b.screenshot(os.path.join(work, "finished.png"))
        d.click(done, bench.IDOK)
        d.click(dialog, bench.IDCANCEL)
        code = d.exit_code(120)
    differences = sfx.tree_differences(sample, target)
    for line in differences:
        print("demo: " + line)
    print("demo: exit code %d; %s" % (code, "files identical to the sample" if not differences
                                        else "files differ"))
    print("demo: screenshots in %s" % work)
    return 0 if code == 0 and not differences else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

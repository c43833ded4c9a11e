"""What a run shows while it works, under Wine: the meter and the status line
move during a run of many small files (read at overwrite questions, which
hold the run where its progress is known), and an abort key is answered on
a stream that produces no output at all."""

import os
import random
import struct
import zipfile

import bench
import sfx
from bench import BenchTestCase, IDOK, IDYES, VK_SPACE

METER_GETPOS = 0x403


def empty_fixed_blocks(count):
    """A valid Deflate stream of `count` empty fixed-code blocks (ten bits
    each: the last-block bit, type 01, the seven zero bits of end-of-block)."""
    stream = bytearray((count * 10 + 7) // 8)
    for block in range(count):
        at = block * 10
        if block + 1 == count:
            stream[at // 8] |= 1 << (at % 8)
        stream[(at + 1) // 8] |= 1 << ((at + 1) % 8)
    return bytes(stream)


def hand_made_zip(path, entries):
    """A ZIP written by hand from (name, method, data, crc, size) entries,
    whatever their data."""
    locals_, centrals = b"", b""
    for name, method, data, crc, size in entries:
        n = name.encode()
        centrals += b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, method, 0x6000,
                                                0x5521, crc, len(data), size, len(n), 0, 0, 0,
                                                0, 0x20, len(locals_)) + n
        locals_ += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, method, 0x6000, 0x5521,
                                                crc, len(data), size, len(n), 0) + n + data
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries),
                                       len(centrals), len(locals_), 0)
    with open(path, "wb") as f:
        f.write(locals_ + centrals + end)
    return path


def small_files(folder, count, seed, first=None, largest=900, size=None):
    """`count` text files of 30 to 2 x `largest` bytes, or of `size` bytes
    each (after an optional first file of the given bytes)."""
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    if first is not None:
        with open(os.path.join(folder, "aaa-first.bin"), "wb") as f:
            f.write(first)
    for i in range(count):
        with open(os.path.join(folder, "file%05d.txt" % i), "wb") as f:
            f.write(rng.randbytes(size // 2 if size else rng.randint(15, largest)).hex().encode())


class ProgressTest(BenchTestCase):
    work_name = "progress"

    def start_auto(self, name, zip_path):
        """Starts NAME.exe with AUTO and holds it once its run is under way."""
        exe = sfx.build(zip_path, os.path.join(self.work, name + ".exe"))
        target = os.path.join(self.work, name + "-out")
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        dialog = d.wait_window_held(sfx.TITLE + " - %s.exe" % name, IDOK, 30)
        return d, dialog

    def held_at_questions(self, name, zip_path, existing, read):
        """Runs NAME.exe with AUTO into a folder that already holds the
        files named in `existing`; at each overwrite question, which holds
        the run, `read()` is taken and the file overwritten. Returns the
        readings, in the order of the questions."""
        exe = sfx.build(zip_path, os.path.join(self.work, name + ".exe"))
        target = os.path.join(self.work, name + "-out")
        os.makedirs(target, exist_ok=True)
        for n in existing:
            with open(os.path.join(target, n), "wb") as f:
                f.write(b"old")
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        dialog = d.wait_window(sfx.TITLE + " - %s.exe" % name, 30)
        seen = []
        for n in existing:
            question = d.wait_box(n + " already exists", 60)
            seen.append(read(d, dialog))
            d.answer(question, IDYES)
        self.assertEqual(d.exit_code(60), 0)
        return seen

    def test_meter_moves_through_many_small_files(self):
        # Shown at once (an archive over 512 KB); no file fills a 2048-byte
        # block, so only the ends of entries move it. The overwrite
        # questions a third and two thirds of the way hold the run where
        # the meter's position is known to the byte.
        source = os.path.join(self.work, "many")
        small_files(source, 600, 1, size=1000)
        names = sorted(os.listdir(source))
        archive = os.path.join(self.work, "many.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in names:
                z.write(os.path.join(source, name), name)

        def position(d, dialog):
            self.assertTrue(d.describe(dialog)[sfx.ID_METER].visible)
            return d.send(dialog, sfx.ID_METER, METER_GETPOS)
        seen = self.held_at_questions("many", archive, [names[200], names[400]], position)
        # bytes done / (total / 100): 200,000 / 6,000 and 400,000 / 6,000
        self.assertEqual(seen, [33, 66])

    def test_status_line_names_the_entries_under_way(self):
        # An archive under 512 KB whose first file (zeros, deflated) is over
        # a third of its data: the meter stays hidden and the status line
        # shows the entries. At the second question it names an entry at
        # or after the first question's, which it named none of yet.
        source = os.path.join(self.work, "few")
        small_files(source, 600, 2, first=bytes(200000), largest=15)
        archive = os.path.join(self.work, "few.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in sorted(os.listdir(source)):
                z.write(os.path.join(source, name), name,
                        zipfile.ZIP_DEFLATED if name.startswith("aaa") else zipfile.ZIP_STORED)
        self.assertLess(os.path.getsize(archive), 0x80000)
        names = sorted(os.listdir(source))
        asked = [names[200], names[400]]

        def shown(d, dialog):
            # The progress timer shows the meter instead when less than a
            # third of the data was out at its tick, which a loaded machine
            # can make happen: then the meter must move.
            if d.describe(dialog)[sfx.ID_METER].visible:
                return d.send(dialog, sfx.ID_METER, METER_GETPOS)
            return d.get_text(dialog, sfx.ID_STATUS)
        seen = self.held_at_questions("few", archive, asked, shown)
        if isinstance(seen[0], int):
            self.assertLess(seen[0], seen[1])
            return
        named = []
        for text in seen:
            self.assertTrue(text.startswith("Unzipping "), text)
            named.append(names.index(text[len("Unzipping "):]))
        self.assertLess(named[0], names.index(asked[0]))
        self.assertGreaterEqual(named[1], names.index(asked[0]))

    def test_abort_on_a_stream_without_output(self):
        # Entries of 2 MB of empty fixed blocks each: no output ever reaches
        # a file, yet the key press is answered.  There are eight so that
        # the run is still under way when the driver holds it.
        stream = empty_fixed_blocks(2 * 1024 * 1024 * 8 // 10)
        archive = hand_made_zip(os.path.join(self.work, "empty.zip"),
                                [("empty%d.bin" % i, 8, stream, 0, 0) for i in range(8)])
        d, dialog = self.start_auto("emptyblocks", archive)
        d.key(dialog, VK_SPACE)
        d.resume()
        question = d.wait_box("Abort unzip operation?", 30)
        d.click(question, IDYES)
        self.assertEqual(d.exit_code(30), 1)

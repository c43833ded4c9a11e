"""Encoders of PKZIP 1.x's Shrink (method 1) and Implode (method 6), written
here from PKWARE's application note as a test tool: no tool on this machine
writes either method. Info-ZIP's unzip, which reads both, checks what they
make (see the tests)."""


class BitWriter:
    """Bits packed least significant bit of each byte first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def bits(self, value, n):
        self.acc |= value << self.count
        self.count += n
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def code(self, code16, length):
        """A tree's code, 16 bits left-justified, its highest bit first."""
        for i in range(length):
            self.bits((code16 >> (15 - i)) & 1, 1)

    def finish(self):
        if self.count:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def shrink(data):
    """LZW with codes of 9 to 13 bits. A code is widened (256, 1) just before
    a code that does not fit is written. When a code is written and every
    code is in use, the leaves are cleared (256, 2), the string just written
    among them when it is one, and the new string takes the lowest code
    cleared: its prefix is the code written, whatever that code comes to
    name later, as a reader that adds the string on the next code sees it
    (what Info-ZIP's unzip takes)."""
    prefix, suffix = {}, {}
    lookup = {}
    w = BitWriter()
    state = {"width": 9, "free": 257}

    def emit(code):
        while code >= 1 << state["width"]:
            w.bits(256, state["width"])
            w.bits(1, state["width"])
            state["width"] += 1
        w.bits(code, state["width"])

    def next_free(start):
        c = start
        while c < 8192 and c in prefix:
            c += 1
        return c

    def clear_leaves():
        parents = set(prefix.values())
        for c in [c for c in prefix if c not in parents]:
            del lookup[(prefix[c], suffix[c])]
            del prefix[c], suffix[c]
        w.bits(256, state["width"])
        w.bits(2, state["width"])
        state["free"] = next_free(257)

    def add(code, byte):
        if state["free"] >= 8192:
            clear_leaves()
        c = state["free"]
        prefix[c], suffix[c] = code, byte
        lookup[(code, byte)] = c
        state["free"] = next_free(c + 1)

    current = None
    for byte in data:
        if current is None:
            current = byte
        elif (current, byte) in lookup:
            current = lookup[(current, byte)]
        else:
            emit(current)
            add(current, byte)
            current = byte
    if current is not None:
        emit(current)
    return w.finish()


def _lengths(freq, longest=16):
    """Huffman code lengths for every value (each counted at least once),
    none longer than `longest`."""
    freq = [f + 1 for f in freq]
    while True:
        nodes = [(f, i, [i]) for i, f in enumerate(freq)]
        lengths = [0] * len(freq)
        tick = len(freq)
        while len(nodes) > 1:
            nodes.sort()
            a, b = nodes[0], nodes[1]
            for v in a[2] + b[2]:
                lengths[v] += 1
            nodes = nodes[2:] + [(a[0] + b[0], tick, a[2] + b[2])]
            tick += 1
        if max(lengths) <= longest:
            return lengths
        freq = [f // 2 + 1 for f in freq]


def _codes(lengths):
    """The note's Shannon-Fano codes, 16 bits left-justified: values sorted
    by length (stably), codes counted up from 0 from the last one."""
    order = sorted(range(len(lengths)), key=lambda v: lengths[v])
    codes = [0] * len(lengths)
    code = increment = last = 0
    for v in reversed(order):
        code += increment
        if lengths[v] != last:
            last = lengths[v]
            increment = 1 << (16 - last)
        codes[v] = code
    return codes


def _write_tree(w, lengths):
    runs = []
    for n in lengths:
        if runs and runs[-1][0] == n and runs[-1][1] < 16:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    w.bits(len(runs) - 1, 8)
    for n, count in runs:
        w.bits(((count - 1) << 4) | (n - 1), 8)


def implode(data, big_dictionary=True, literal_tree=True):
    """Greedy matching within the dictionary (4 or 8 KiB), then the items
    written through two or three trees made for them."""
    low_bits = 7 if big_dictionary else 6
    window = 1 << (low_bits + 6)
    shortest = 3 if literal_tree else 2
    longest_match = shortest + 63 + 255
    items, last_at, i = [], {}, 0
    while i < len(data):
        best_len = best_dist = 0
        key = bytes(data[i:i + shortest])
        for j in last_at.get(key, [])[-16:]:
            if i - j > window:
                continue
            n = 0
            while n < longest_match and i + n < len(data) and data[j + n] == data[i + n]:
                n += 1
            if n > best_len:
                best_len, best_dist = n, i - j
        step = best_len if best_len >= shortest else 1
        items.append(("copy", best_dist, best_len) if best_len >= shortest else ("literal", data[i]))
        for k in range(i, i + step):
            last_at.setdefault(bytes(data[k:k + shortest]), []).append(k)
        i += step
    lit_freq, len_freq, dist_freq = [0] * 256, [0] * 64, [0] * 64
    for item in items:
        if item[0] == "literal":
            lit_freq[item[1]] += 1
        else:
            len_freq[min(item[2] - shortest, 63)] += 1
            dist_freq[(item[1] - 1) >> low_bits] += 1
    trees = ([_lengths(lit_freq)] if literal_tree else []) + [_lengths(len_freq), _lengths(dist_freq)]
    w = BitWriter()
    for lengths in trees:
        _write_tree(w, lengths)
    codes = [(_codes(t), t) for t in trees]
    lit, length, dist = (codes if literal_tree else [None] + codes)
    for item in items:
        if item[0] == "literal":
            w.bits(1, 1)
            if lit:
                w.code(lit[0][item[1]], lit[1][item[1]])
            else:
                w.bits(item[1], 8)
            continue
        _, distance, n = item
        w.bits(0, 1)
        w.bits((distance - 1) & ((1 << low_bits) - 1), low_bits)
        d = (distance - 1) >> low_bits
        w.code(dist[0][d], dist[1][d])
        n -= shortest
        w.code(length[0][min(n, 63)], length[1][min(n, 63)])
        if n >= 63:
            w.bits(n - 63, 8)
    return w.finish()


def implode_flags(big_dictionary, literal_tree):
    return (2 if big_dictionary else 0) | (4 if literal_tree else 0)

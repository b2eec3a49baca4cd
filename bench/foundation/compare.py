#!/usr/bin/env python3
"""Times the foundation codecs as whole processes beside their command-line
peers (LZW beside ncompress at 12-bit codes, uu-coding beside base64).

Inputs are built from files on this machine: text from licence texts, man
pages and headers, binaries from /usr/bin, random bytes, zeros, and two inputs
of equal entropy over 17 byte values, once sharing their low bits and once
spread out. Ours and the peer run in turns (A B A B ...); each row gives the
median of the paired time ratios with their min and max, and the peak
resident memory of each child from wait4.

usage: compare.py BENCH_DIR [RUNS] [SIZES_MIB...]
(BENCH_DIR holds foundation_codec and child_usage)
"""
import glob
import gzip
import os
import statistics
import subprocess
import sys
import tempfile

MIB = 1 << 20
LAUNCHER = None


def gather(paths, n, read=lambda p: open(p, 'rb').read()):
    """The first n bytes of the files one after another, round again if short."""
    parts, total = [], 0
    while total < n:
        before = total
        for path in paths:
            try:
                data = read(path)
            except OSError:
                continue
            parts.append(data)
            total += len(data)
            if total >= n:
                break
        if total == before:
            sys.exit('no input files found')
    return b''.join(parts)[:n]


def regular(paths):
    return [p for p in sorted(paths) if os.path.isfile(p) and not os.path.islink(p)]


def text_input(n):
    licences = regular(glob.glob('/usr/share/common-licenses/*'))
    man = regular(glob.glob('/usr/share/man/man[1-8]/*.gz'))
    headers = regular(glob.glob('/usr/include/**/*.h', recursive=True))

    def read(path):
        with (gzip.open if path.endswith('.gz') else open)(path, 'rb') as f:
            return f.read()
    # Interleaved, so that every size holds some of each kind.
    mixed = [p for group in zip(licences * 50, man, headers) for p in group]
    return gather(mixed, n, read)


def binary_input(n):
    return gather(regular(glob.glob('/usr/bin/*')), n)


def alphabet_input(n, values):
    """Random symbols of 17 values (each of the 255 byte values below 255 falls
    on one symbol 15 times, so all 17 are equally likely)."""
    with open('/dev/urandom', 'rb') as f:
        noise = f.read(n + n // 64 + 4096)
    table = bytes(values[b % 17] for b in range(255)) + b'\xff'
    kept = noise.translate(None, b'\xff')
    while len(kept) < n:
        kept += kept
    return kept[:n].translate(table)


def run_child(cmd):
    """Wall seconds, peak resident KiB, user and system seconds of one child,
    measured by the small launcher."""
    report = subprocess.run([LAUNCHER] + cmd, stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    return float(report[0]), int(report[1]), float(report[2]), float(report[3])


def compare(runs, ours, peer):
    """Paired runs, ours first in even turns and the peer first in odd ones."""
    rows = []
    for i in range(runs):
        pair = [None, None]
        for side in ((0, 1) if i % 2 == 0 else (1, 0)):
            pair[side] = run_child(ours if side == 0 else peer)
        rows.append(pair)
    ratios = [a[0] / b[0] for a, b in rows]
    return {
        'ratio': statistics.median(ratios), 'min': min(ratios), 'max': max(ratios),
        'ours_s': statistics.median(a[0] for a, _ in rows), 'peer_s': statistics.median(b[0] for _, b in rows),
        'ours_rss': max(a[1] for a, _ in rows), 'peer_rss': max(b[1] for _, b in rows),
        'ours_sys': statistics.median(a[3] / max(a[2] + a[3], 1e-9) for a, _ in rows),
    }


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    global LAUNCHER
    codec = os.path.join(os.path.abspath(sys.argv[1]), 'foundation_codec')
    LAUNCHER = os.path.join(os.path.abspath(sys.argv[1]), 'child_usage')
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    sizes = [int(s) for s in sys.argv[3:]] or [1, 16, 64]
    work = tempfile.mkdtemp(prefix='foundation-bench-')
    largest = max(sizes) * MIB
    sources = {
        'text': text_input(largest),
        'binary': binary_input(largest),
        'random': open('/dev/urandom', 'rb').read(largest),
        'zeros': bytes(largest),
        'alpha-low': alphabet_input(largest, [v * 8 for v in range(17)]),
        'alpha-spread': alphabet_input(largest, [v * 15 for v in range(17)]),
    }

    def path(name, size, suffix=''):
        return os.path.join(work, f'{name}-{size}{suffix}')

    def size_of(p):
        return os.path.getsize(p)

    try:
        for size in sizes:
            for name, data in sources.items():
                raw = path(name, size)
                with open(raw, 'wb') as f:
                    f.write(data[:size * MIB])
                for suffix, cmd in (('.zr', [codec, 'lzw-encode', raw]), ('.uu', [codec, 'uu-encode', raw]),
                                    ('.Z', ['compress', '-b', '12', '-c', raw]), ('.b64', ['base64', raw])):
                    with open(raw + suffix, 'wb') as out:
                        subprocess.run(cmd, stdout=out, check=suffix != '.Z')  # compress exits 2 on growth
                # Round trips first: a fast wrong answer is no answer.
                back = subprocess.run([codec, 'lzw-decode', raw + '.zr'], stdout=subprocess.PIPE, check=True).stdout
                if back != data[:size * MIB]:
                    sys.exit(f'LZW round trip of {name} at {size} MiB failed')
                back = subprocess.run([codec, 'uu-decode', raw + '.uu'], stdout=subprocess.PIPE, check=True).stdout
                # The text coding has no length: up to two zero bytes come back behind.
                if back[:size * MIB] != data[:size * MIB]:
                    sys.exit(f'uu round trip of {name} at {size} MiB failed')

        print(f'Whole processes, {runs} paired runs in turns; time x = ours / peer (median [min, max]);')
        print('MB/s of uncoded bytes; peak RSS in MiB of one child; RSS/goal = ours / (1.1 x (input + output) + 1 MiB); '
              'sys = kernel share of our CPU time')
        header = (f"{'case':<26}{'MiB':>4}{'ours MB/s':>11}{'peer MB/s':>11}{'time x':>8}{'[min':>7}{'max]':>6}"
                  f"{'ours RSS':>10}{'peer RSS':>10}{'RSS/goal':>9}{'sys':>6}")
        print(header)

        def row(label, size, ours, peer, in_path, out_bytes):
            r = compare(runs, ours, peer)
            mb = size * MIB / 1e6
            in_out = (size_of(in_path) + out_bytes) / MIB
            print(f"{label:<26}{size:>4}{mb / r['ours_s']:>11.1f}{mb / r['peer_s']:>11.1f}{r['ratio']:>8.2f}"
                  f"{r['min']:>7.2f}{r['max']:>6.2f}{r['ours_rss'] / 1024:>10.1f}{r['peer_rss'] / 1024:>10.1f}"
                  f"{r['ours_rss'] / 1024 / (1.1 * in_out + 1):>9.2f}{100 * r['ours_sys']:>5.0f}%")

        for size in sizes:
            for name in ('text', 'binary', 'random', 'zeros'):
                raw = path(name, size)
                zr_size = size_of(raw + '.zr')
                row(f'lzw encode {name}', size, [codec, 'lzw-encode', raw],
                    ['compress', '-b', '12', '-c', raw], raw, zr_size)
            for name in ('text', 'binary', 'random', 'zeros'):
                raw = path(name, size)
                row(f'lzw decode {name}', size, [codec, 'lzw-decode', raw + '.zr'],
                    ['compress', '-d', '-c', raw + '.Z'], raw + '.zr', size * MIB)
            raw = path('random', size)
            row('uu encode random', size, [codec, 'uu-encode', raw], ['base64', raw],
                raw, size_of(raw + '.uu'))
            row('uu decode random', size, [codec, 'uu-decode', raw + '.uu'],
                ['base64', '-d', raw + '.b64'], raw + '.uu', size * MIB)
            # Same entropy, same size: the peer column is ours on the spread alphabet.
            low, spread = path('alpha-low', size), path('alpha-spread', size)
            row('lzw encode low/spread', size, [codec, 'lzw-encode', low],
                [codec, 'lzw-encode', spread], low, size_of(low + '.zr'))
        print('(peers: compress -b 12 -c, compress -d -c, base64, base64 -d; '
              'for low/spread the peer is our encoder on 17 spread-out byte values)')
        print()
        print('Compressed sizes at the largest size')
        for name in sources:
            raw = path(name, max(sizes))
            a, b = size_of(raw + '.zr'), size_of(raw + '.Z')
            print(f'{name:<14}{a:>12}{b:>12}{a / b:>9.3f}')
    finally:
        for f in glob.glob(os.path.join(work, '*')):
            os.unlink(f)
        os.rmdir(work)


if __name__ == '__main__':
    main()

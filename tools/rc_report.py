#!/usr/bin/env python3
"""Rate-control report: target against achieved rate for each mode and clip,
and the BD-rate cost of each mode against fixed-QP coding at the same rates.

  tools/rc_report.py CLIP.y4m [CLIP.y4m ...] [--targets 150,300,600,1200] [-n 60] [-j 4] [-- encoder options]

Modes: one pass (-bitrate), two passes (-pass 1 then -pass 2), and one pass
under a buffer bound (-vbv-maxrate = target, -vbv-bufsize = target: one
second). The fixed-QP curve takes QPs 17 to 42 (--qps). Rates and PSNR-Y
come from the encoder's own summary (PSNR-Y averaged over the frames).
"""
import argparse
import concurrent.futures as cf
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vuromeasure as vm  # noqa: E402


def summary(out):
    kbps = float(re.search(r"kbps\s*:\s*([\d.]+)", out).group(1))
    psnr = float(re.search(r"PSNR Y\s*:\s*([\d.]+)", out).group(1))
    fill = re.search(r"lowest buffer fill (-?[\d.]+) bits", out)
    return kbps, psnr, float(fill.group(1)) if fill else None


def run(enc, clip, args, tmp, tag):
    cmd = [enc, "-if", clip, "-of", os.path.join(tmp, tag + ".bit")] + args
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(" ".join(cmd) + "\n" + p.stderr)
    return summary(p.stdout + p.stderr)


def main():
    argv, passthrough = vm.split_passthrough(sys.argv[1:])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("clips", nargs="+")
    ap.add_argument("--targets", default="150,300,600,1200")
    ap.add_argument("--qps", default="17,22,27,32,37,42")
    ap.add_argument("-n", type=int, default=0, help="frames (default: the whole clip)")
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("--encoder")
    a = ap.parse_args(argv)
    enc, _ = vm.find_programs(a.encoder, None)
    targets = vm.parse_list(a.targets)
    qps = vm.parse_list(a.qps, int)
    extra = passthrough + (["-n", str(a.n)] if a.n else [])
    rows = []
    with tempfile.TemporaryDirectory() as tmp, cf.ThreadPoolExecutor(a.j) as pool:
        for clip in a.clips:
            name = os.path.splitext(os.path.basename(clip))[0]
            fixed = list(pool.map(lambda q: run(enc, clip, ["-qp", str(q)] + extra, tmp, f"{name}_q{q}"), qps))

            def modes(t):
                stats = os.path.join(tmp, f"{name}_{t}.stats")
                one = run(enc, clip, ["-bitrate", str(t)] + extra, tmp, f"{name}_1p{t}")
                run(enc, clip, ["-bitrate", str(t), "-pass", "1", "-stats", stats] + extra, tmp, f"{name}_p1{t}")
                two = run(enc, clip, ["-bitrate", str(t), "-pass", "2", "-stats", stats] + extra, tmp, f"{name}_2p{t}")
                vbv = run(enc, clip, ["-bitrate", str(t), "-vbv-maxrate", str(t), "-vbv-bufsize", str(t)] + extra,
                          tmp, f"{name}_vbv{t}")
                return {"one pass": one, "two passes": two, "one pass + VBV": vbv}

            results = list(pool.map(modes, targets))
            fr = [f[0] for f in fixed]
            fq = [f[1] for f in fixed]
            for mode in ("one pass", "two passes", "one pass + VBV"):
                pts = [r[mode] for r in results]
                errs = [(p[0] - t) / t * 100 for p, t in zip(pts, targets)]
                try:
                    bd = vm.bd_rate(fr, fq, [p[0] for p in pts], [p[1] for p in pts])[0]
                except Exception:  # curves without overlap
                    bd = None
                fills = [p[2] for p in pts if p[2] is not None]
                rows.append((name, mode, errs, bd, min(fills) if fills else None))
    print("| clip | mode | " + " | ".join(f"{t:g} kbit/s" for t in targets) + " | BD-rate vs fixed QP | lowest VBV fill |")
    print("|---|---|" + "---:|" * len(targets) + "---:|---:|")
    for name, mode, errs, bd, fill in rows:
        print(f"| {name} | {mode} | " + " | ".join(f"{e:+.1f} %" for e in errs) +
              f" | {vm.fmt_bd(bd) if bd is not None else 'n/a'} | " + (f"{fill:.0f} bits" if fill is not None else "") + " |")


if __name__ == "__main__":
    main()

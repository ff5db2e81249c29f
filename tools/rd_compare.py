#!/usr/bin/env python3
"""Rate-distortion comparison of vuro configurations with x264 and x265.

Every clip is encoded at four or more QPs with each vuro configuration
(--vuro NAME=ARGS) and, where installed, with x264 and x265 at the given
presets (one thread, --tune psnr, --qp). Each stream is decoded by its own
decoder (vuro's decoder program; ffmpeg for the peers) and measured against
the clip: PSNR-Y/U/V (per-frame PSNR from the frame's MSE, averaged over the
frames) and SSIM-Y (mean of the per-frame SSIM). All codecs are measured on
the same frames: vuro's group structure may leave the last frames of a clip
uncoded, so the fewest frames any vuro configuration coded is the count for
every codec (peers get --frames, a vuro configuration that coded more is
encoded again with -n). The rate is the stream size over those frames at the
clip's frame rate. Encode time is the CPU time of the encoder process.

BD-rates against the reference (--ref) use the classic cubic fit and a
piecewise-cubic (PCHIP) one. Results go to a CSV (columns compatible with
the common bdrate tool: clip, encoder, preset, threads, qp, kbps, psnr_y,
...) and a PNG of the RD curves; --markdown prints the summary as a
Markdown table.

Example:
    tools/rd_compare.py /work/clips/talk_400x296.y4m --vuro default= \\
        --vuro 'tools=-num_reorder_pics 3 -max_num_ref 2 -enable_bipred 1' -j 4
"""
import argparse
import concurrent.futures as cf
import csv
import math
import os
import shlex
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vuromeasure as vm  # noqa: E402

# vuro QP q gives about the PSNR of x264 QP q + 2; these ranges cover the same qualities.
DEFAULT_QPS = {"vuro": [22, 27, 32, 37], "x264": [24, 29, 34, 39], "x265": [24, 29, 34, 39]}
COLUMNS = ["clip", "encoder", "preset", "threads", "qp", "frames", "bytes", "kbps", "psnr_y", "psnr_u",
           "psnr_v", "psnr_yuv", "ssim_y", "enc_cpu_s", "enc_wall_s", "enc_fps_cpu", "args"]


class Config:
    def __init__(self, codec, name, args):
        self.codec, self.name, self.args = codec, name, args

    @property
    def label(self):
        return "%s:%s" % (self.codec, self.name)

    def threads(self):
        a = shlex.split(self.args) if self.codec == "vuro" else []
        for i, t in enumerate(a[:-1]):
            if t == "-threads":
                return a[i + 1]
        return "1"


def clip_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def encode_decode(cfg, clip, qp, frames, progs, work, keep, ssim):
    """One RD point: encode, decode, measure. Returns (row, coded_frames)."""
    y4m = vm.Y4M(clip)
    tag = "%s_%s_%s_q%s_n%d" % (clip_name(clip), cfg.codec, cfg.name, qp, frames)
    tag = "".join(c if c.isalnum() or c in "._-" else "_" for c in tag)
    raw = os.path.join(work, tag + ".yuv")
    if cfg.codec == "vuro":
        stream = os.path.join(work, tag + ".bit")
        cmd = [progs[0], "-if", clip, "-of", stream, "-n", str(frames)] + shlex.split(cfg.args) + ["-qp", str(qp)]
        enc = vm.run_timed(cmd, capture=True).check()
        vm.run_timed([progs[1], stream, raw], capture=False).check()
    else:
        stream = os.path.join(work, tag + (".264" if cfg.codec == "x264" else ".hevc"))
        cmd = (vm.x264_cmd if cfg.codec == "x264" else vm.x265_cmd)(clip, cfg.name, qp, frames, stream)
        enc = vm.run_timed(cmd, capture=True).check()
        vm.run_timed(vm.ffmpeg_decode_cmd(stream, raw), capture=False).check()
    coded = os.path.getsize(raw) // y4m.frame_size
    try:
        m = vm.measure(y4m, raw, min(coded, frames), want_ssim=ssim)
    finally:
        os.remove(raw)
    nbytes = vm.video_bytes(stream)
    if not keep:
        os.remove(stream)
    n = min(coded, frames)
    row = {"clip": clip_name(clip), "encoder": cfg.codec, "preset": cfg.name, "threads": cfg.threads(),
           "qp": qp, "frames": n, "bytes": nbytes, "kbps": vm.kbps(nbytes, n, y4m.fps),
           "psnr_y": m["psnr_y"], "psnr_u": m["psnr_u"], "psnr_v": m["psnr_v"], "psnr_yuv": m["psnr_yuv"],
           "ssim_y": m["ssim_y"], "enc_cpu_s": enc.cpu, "enc_wall_s": enc.wall,
           "enc_fps_cpu": n / enc.cpu if enc.cpu > 0 else float("nan"), "args": cfg.args}
    return row, coded


def num(v):
    return "" if v is None or math.isnan(v) else "%.2f" % v


def ssim_db(s):
    return 100.0 if s >= 1 else -10 * math.log10(1 - s)


def summarise(rows, ref_label, configs):
    """Per clip and configuration: BD-rates against ref and time ratio."""
    out = []
    for clip in sorted({r["clip"] for r in rows}):
        by = {}
        for r in rows:
            if r["clip"] == clip:
                by.setdefault("%s:%s" % (r["encoder"], r["preset"]), []).append(r)
        ref = by.get(ref_label)
        for cfg in configs:
            pts = by.get(cfg.label)
            if not pts:
                continue
            if len({p["frames"] for p in pts}) > 1:
                print("warning: %s %s mixes points of different frame counts" % (clip, cfg.label), file=sys.stderr)
            cpu = sum(p["enc_cpu_s"] for p in pts)
            s = {"clip": clip, "config": cfg.label, "frames": pts[0]["frames"], "cpu": cpu,
                 "fps": sum(p["frames"] for p in pts) / cpu if cpu > 0 else float("nan"),
                 "kbps_lo": min(p["kbps"] for p in pts), "kbps_hi": max(p["kbps"] for p in pts)}
            if ref and cfg.label != ref_label:
                s["time_ratio"] = cpu / sum(p["enc_cpu_s"] for p in ref) * \
                    (sum(p["frames"] for p in ref) / sum(p["frames"] for p in pts))
                for key, q, method in (("bd_y", "psnr_y", "cubic"), ("bd_y_pchip", "psnr_y", "pchip"),
                                       ("bd_yuv", "psnr_yuv", "cubic"), ("bd_ssim", "ssim_db", "cubic")):
                    def qual(p):
                        return ssim_db(p["ssim_y"]) if q == "ssim_db" else p[q]
                    try:
                        v, ov = vm.bd_rate([p["kbps"] for p in ref], [qual(p) for p in ref],
                                           [p["kbps"] for p in pts], [qual(p) for p in pts], method)
                        s[key] = v
                        if key == "bd_y":
                            s["overlap"] = ov
                    except ValueError as e:
                        s[key] = float("nan")
                        if key == "bd_y":
                            s["overlap"] = 0.0
                            s["note"] = str(e)
            out.append(s)
    return out


def mean_rows(summary, ref_label):
    """Per configuration, the mean over the clips of each BD-rate and of the
    time ratio (only when every clip has the value)."""
    out = []
    clips = {s["clip"] for s in summary}
    if len(clips) < 2:
        return out
    for label in dict.fromkeys(s["config"] for s in summary):
        if label == ref_label:
            continue
        ss = [s for s in summary if s["config"] == label]
        if len(ss) != len(clips):
            continue
        m = {"clip": "mean", "config": label, "fps": float("nan")}
        for key in ("bd_y", "bd_y_pchip", "bd_yuv", "bd_ssim", "time_ratio"):
            vals = [s.get(key, float("nan")) for s in ss]
            m[key] = sum(vals) / len(vals) if len(ss) == len(clips) and not any(map(math.isnan, vals)) \
                else float("nan")
        m["overlap"] = min(s.get("overlap", 0) for s in ss)
        out.append(m)
    return out


def plot(rows, configs, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib import ticker
    except ImportError:
        print("no plot: matplotlib is not installed (apt-get install python3-matplotlib)", file=sys.stderr)
        return False
    clips = sorted({r["clip"] for r in rows})
    cols = min(2, len(clips))
    nrows = (len(clips) + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(7 * cols, 5 * nrows), squeeze=False)
    for ax, clip in zip([a for row in axes for a in row], clips):
        for cfg in configs:
            pts = sorted((r["kbps"], r["psnr_y"]) for r in rows if r["clip"] == clip and
                         "%s:%s" % (r["encoder"], r["preset"]) == cfg.label)
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", label=cfg.label)
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: "%g" % v))
        ax.xaxis.set_minor_formatter(ticker.FuncFormatter(lambda v, _: "%g" % v if str(v)[0] in "25" else ""))
        ax.set_xlabel("kbit/s")
        ax.set_ylabel("PSNR-Y (dB)")
        ax.set_title(clip)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    for ax in [a for row in axes for a in row][len(clips):]:
        ax.axis("off")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return True


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("clips", nargs="*", help="YUV4MPEG2 clips (8-bit 4:2:0)")
    ap.add_argument("--vuro", action="append", default=[], metavar="NAME=ARGS",
                    help="a vuro configuration: a name and encoder arguments (repeatable; default 'default=')")
    ap.add_argument("--x264", action="append", default=None, metavar="PRESET",
                    help="x264 preset (repeatable; default medium when x264 is installed)")
    ap.add_argument("--x265", action="append", default=None, metavar="PRESET",
                    help="x265 preset (repeatable; default medium when x265 is installed)")
    ap.add_argument("--no-x264", action="store_true")
    ap.add_argument("--no-x265", action="store_true")
    ap.add_argument("--qps", action="append", default=[], metavar="KEY=Q,Q,...",
                    help="QPs for a codec (vuro, x264, x265) or one configuration label (vuro:NAME, "
                         "x264:PRESET); defaults vuro %s, x264 %s, x265 %s" % (
                             DEFAULT_QPS["vuro"], DEFAULT_QPS["x264"], DEFAULT_QPS["x265"]))
    ap.add_argument("--ref", default=None, help="reference label for BD-rates (default x264:medium, else the "
                                                "first vuro configuration)")
    ap.add_argument("-n", "--frames", type=int, default=0, help="at most this many frames of each clip")
    ap.add_argument("-j", "--jobs", type=int, default=4, help="encodes run in parallel (default 4)")
    ap.add_argument("--encoder", help="vuro encoder program")
    ap.add_argument("--decoder", help="vuro decoder program")
    ap.add_argument("--out", default=os.path.join(vm.ROOT, "out", "rd"), help="output directory")
    ap.add_argument("--tag", default="rd", help="file name stem of the CSV and PNG (default rd)")
    ap.add_argument("--markdown", action="store_true", help="also print the summary as a Markdown table")
    ap.add_argument("--keep", action="store_true", help="keep the streams in OUT/streams")
    ap.add_argument("--no-ssim", action="store_true", help="skip SSIM (faster)")
    ap.add_argument("--from-csv", nargs="+", metavar="CSV", help="no encoding: report on the rows of earlier runs")
    return ap.parse_args(argv)


def build_configs(a):
    configs = []
    for v in (a.vuro or ["default="]):
        if "=" not in v:
            sys.exit("error: --vuro wants NAME=ARGS, got %r" % v)
        name, args = v.split("=", 1)
        configs.append(Config("vuro", name.strip(), args.strip()))
    for codec, presets, off in (("x264", a.x264, a.no_x264), ("x265", a.x265, a.no_x265)):
        if off:
            continue
        if not vm.have(codec) or not vm.have("ffmpeg"):
            if presets:
                sys.exit("error: %s wanted but %s or ffmpeg is not installed" % (codec, codec))
            print("note: %s or ffmpeg not installed, %s skipped" % (codec, codec), file=sys.stderr)
            continue
        for p in (presets or ["medium"]):
            configs.append(Config(codec, p, ""))
    labels = [c.label for c in configs]
    if len(set(labels)) != len(labels):
        sys.exit("error: configuration names must differ")
    return configs


def qps_for(cfg, overrides):
    if cfg.label in overrides:
        return overrides[cfg.label]
    if cfg.codec in overrides:
        return overrides[cfg.codec]
    return DEFAULT_QPS[cfg.codec]


def load_csv(paths):
    """Rows and configurations (in order of appearance) of earlier runs."""
    rows, configs, seen = [], [], set()
    for p in paths:
        with open(p, newline="") as f:
            for r in csv.DictReader(f):
                for k in ("frames", "bytes"):
                    r[k] = int(r[k])
                for k in ("kbps", "psnr_y", "psnr_u", "psnr_v", "psnr_yuv", "ssim_y", "enc_cpu_s", "enc_wall_s",
                          "enc_fps_cpu"):
                    r[k] = float(r[k])
                rows.append(r)
                if (r["encoder"], r["preset"]) not in seen:
                    seen.add((r["encoder"], r["preset"]))
                    configs.append(Config(r["encoder"], r["preset"], r["args"]))
    return rows, configs


def main(argv):
    a = parse_args(argv)
    vm.ensure_numpy()
    if a.from_csv:
        rows, configs = load_csv(a.from_csv)
    else:
        if not a.clips:
            sys.exit("error: no clip given")
        configs = build_configs(a)
    ref = a.ref or ("x264:medium" if any(c.label == "x264:medium" for c in configs) else configs[0].label)
    if ":" not in ref:
        ref = "vuro:" + ref
    if ref not in [c.label for c in configs]:
        sys.exit("error: reference %s is not among the configurations" % ref)
    if not a.from_csv:
        rows = collect(a, configs, ref)
    os.makedirs(a.out, exist_ok=True)
    return report(rows, configs, ref, a)


def collect(a, configs, ref):
    """Runs every encode of the comparison; returns the rows."""
    progs = vm.find_programs(a.encoder, a.decoder)
    overrides = {}
    for q in a.qps:
        k, _, v = q.partition("=")
        overrides[k.strip()] = vm.parse_list(v, int)
    for cfg in configs:
        if len(qps_for(cfg, overrides)) < 4:
            sys.exit("error: %s needs four or more QPs" % cfg.label)
    os.makedirs(a.out, exist_ok=True)
    work = os.path.join(a.out, "streams") if a.keep else tempfile.mkdtemp(prefix="rd_", dir=a.out)
    os.makedirs(work, exist_ok=True)
    clips = []
    for c in a.clips:
        y = vm.Y4M(c)
        clips.append((c, min(y.frames, a.frames) if a.frames > 0 else y.frames))
    print("encoder %s, decoder %s, %d jobs, reference %s" % (progs[0], progs[1], a.jobs, ref), file=sys.stderr)

    rows = []
    vuro_cfgs = [c for c in configs if c.codec == "vuro"]
    peer_cfgs = [c for c in configs if c.codec != "vuro"]

    def run_all(jobs):
        out = []
        with cf.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as ex:
            futs = {ex.submit(encode_decode, cfg, clip, qp, n, progs, work, a.keep, not a.no_ssim):
                    (cfg, clip, qp, n) for cfg, clip, qp, n in jobs}
            for f in cf.as_completed(futs):
                cfg, clip, qp, n = futs[f]
                row, coded = f.result()
                print("  %-22s %-24s qp %-3s %3d frames %9.1f kbit/s %6.2f dB %7.1f s" % (
                    clip_name(clip), cfg.label, qp, row["frames"], row["kbps"], row["psnr_y"], row["enc_cpu_s"]),
                    file=sys.stderr)
                out.append((cfg, clip, qp, n, row, coded))
        return out

    # Phase 1: vuro, to learn how many frames each configuration codes.
    first = run_all([(cfg, clip, qp, n) for clip, n in clips for cfg in vuro_cfgs for qp in qps_for(cfg, overrides)])
    later = []
    for clip, n in clips:
        counts = {}
        for cfg, c, qp, _, row, coded in first:
            if c == clip:
                counts[cfg.name] = min(counts.get(cfg.name, coded), coded)
        common = vm.common_frame_count(counts.values(), n)
        redo = set(vm.configs_to_redo(counts, common))
        if redo:
            print("%s: compared on the %d frames every vuro configuration codes; encoding %s again with -n %d"
                  % (clip_name(clip), common, ", ".join(sorted(redo)), common), file=sys.stderr)
        for cfg, c, qp, _, row, coded in first:
            if c == clip and cfg.name not in redo:
                rows.append(row)
        later += [(cfg, clip, qp, common) for cfg in vuro_cfgs if cfg.name in redo for qp in qps_for(cfg, overrides)]
        later += [(cfg, clip, qp, common) for cfg in peer_cfgs for qp in qps_for(cfg, overrides)]
    for cfg, clip, qp, n, row, coded in run_all(later):
        if row["frames"] != n:
            print("warning: %s %s qp %s decoded %d frames, %d wanted" % (clip_name(clip), cfg.label, qp, coded, n),
                  file=sys.stderr)
        rows.append(row)
    if not a.keep:
        try:
            os.rmdir(work)
        except OSError:
            pass
    return rows


def report(rows, configs, ref, a):
    """CSV, plot, tables."""
    order = {c.label: i for i, c in enumerate(configs)}
    rows.sort(key=lambda r: (r["clip"], order["%s:%s" % (r["encoder"], r["preset"])], r["qp"]))
    csv_path = os.path.join(a.out, a.tag + ".csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=COLUMNS)
        w.writeheader()
        for r in rows:
            w.writerow({k: (("%.6f" if k == "ssim_y" else "%.4f") % r[k] if isinstance(r[k], float) else r[k])
                        for k in COLUMNS})
    png_path = os.path.join(a.out, a.tag + ".png")
    plotted = plot(rows, configs, png_path)

    print("%-22s %-24s %4s %5s %10s %7s %7s %7s %7s %8s %8s" % (
        "clip", "config", "qp", "frms", "kbit/s", "PSNR-Y", "PSNR-U", "PSNR-V", "SSIM-Y", "enc CPU", "fps"))
    for r in rows:
        print("%-22s %-24s %4s %5d %10.1f %7.3f %7.3f %7.3f %7.5f %7.2fs %8.2f" % (
            r["clip"], "%s:%s" % (r["encoder"], r["preset"]), r["qp"], r["frames"], r["kbps"], r["psnr_y"],
            r["psnr_u"], r["psnr_v"], r["ssim_y"], r["enc_cpu_s"], r["enc_fps_cpu"]))
    summary = summarise(rows, ref, configs)
    summary += mean_rows(summary, ref)
    print()
    print("BD-rate against %s (PSNR: mean of per-frame PSNR; rate over the compared frames)" % ref)
    print("%-22s %-24s %9s %9s %9s %9s %8s %10s %9s" % (
        "clip", "config", "Y cubic", "Y pchip", "YUV", "SSIM-Y", "overlap", "time/ref", "enc fps"))
    for s in summary:
        if s["config"] == ref:
            print("%-22s %-24s %9s %9s %9s %9s %8s %10s %9s" % (s["clip"], s["config"], "ref", "", "", "", "", "1",
                                                               num(s["fps"])))
            continue
        print("%-22s %-24s %9s %9s %9s %9s %7.0f%% %10s %9s%s" % (
            s["clip"], s["config"], vm.fmt_bd(s.get("bd_y")), vm.fmt_bd(s.get("bd_y_pchip")),
            vm.fmt_bd(s.get("bd_yuv")), vm.fmt_bd(s.get("bd_ssim")), 100 * s.get("overlap", 0),
            num(s.get("time_ratio")), num(s["fps"]), ("  (%s)" % s["note"]) if "note" in s else ""))
        if s.get("overlap", 1) < 0.5:
            print("    warning: the PSNR ranges overlap by %.0f %% only; choose QPs with --qps" %
                  (100 * s.get("overlap", 0)))
    if a.markdown:
        print()
        print("BD-rate (PSNR-Y) against %s; encode time is CPU time relative to %s over the same QP points."
              % (ref, ref))
        print()
        print("| clip | configuration | BD-rate Y (cubic) | BD-rate Y (PCHIP) | BD-rate SSIM-Y | encode time vs ref "
              "| encode fps |")
        print("|---|---|---:|---:|---:|---:|---:|")
        for s in summary:
            if s["config"] == ref:
                print("| %s | %s | reference | | | 1 | %s |" % (s["clip"], s["config"], num(s["fps"])))
            else:
                print("| %s | %s | %s | %s | %s | %s | %s |" % (
                    s["clip"], s["config"], vm.fmt_bd(s.get("bd_y")), vm.fmt_bd(s.get("bd_y_pchip")),
                    vm.fmt_bd(s.get("bd_ssim")), num(s.get("time_ratio")), num(s["fps"])))
    print()
    print("CSV: %s%s" % (csv_path, ("\nplot: " + png_path) if plotted else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

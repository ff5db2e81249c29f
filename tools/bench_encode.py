#!/usr/bin/env python3
"""Encoder speed of vuro against x264 and x265 in the same run.

Encodes a clip with the given vuro settings and, where installed, with
`x264 --preset medium --tune psnr --qp Q --threads 1` and x265 medium with
one thread (--pools 1 --frame-threads 1), the codecs interleaved, each
repeated; prints the median wall and CPU time, fps, time per frame, kbit/s
and PSNR-Y of each, and vuro's speed as a ratio to each peer. All codecs
encode the frames vuro codes (its group structure may leave the last frames
of a clip uncoded). CPU time is that of the encoder process alone; with
vuro's threads (pass -threads N in the arguments) compare wall times.

Example:
    tools/bench_encode.py /work/clips/cup_vga.y4m --qp 32 -r 3 -- -num_reorder_pics 3 -max_num_ref 2
"""
import argparse
import os
import shlex
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vuromeasure as vm  # noqa: E402


def main(argv):
    argv, passthrough = vm.split_passthrough(argv)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("clip", help="YUV4MPEG2 clip")
    ap.add_argument("--qp", type=int, default=32, help="vuro QP (default 32)")
    ap.add_argument("--peer-qp", type=int, default=None, help="x264/x265 QP (default: vuro's QP)")
    ap.add_argument("--args", default="", help="vuro encoder arguments (also: everything after --)")
    ap.add_argument("-n", "--frames", type=int, default=0, help="at most this many frames")
    ap.add_argument("-r", "--repeat", type=int, default=3, help="runs per codec (default 3); the median counts")
    ap.add_argument("--no-peers", action="store_true", help="time vuro alone")
    ap.add_argument("--x265", action=argparse.BooleanOptionalAction, default=True, help="include x265 (default on)")
    ap.add_argument("--encoder", help="vuro encoder program")
    ap.add_argument("--decoder", help="vuro decoder program")
    ap.add_argument("--keep", metavar="DIR", help="keep the streams in DIR")
    a = ap.parse_args(argv)
    vm.ensure_numpy()
    enc_prog, dec_prog = vm.find_programs(a.encoder, a.decoder)
    y4m = vm.Y4M(a.clip)
    frames = min(y4m.frames, a.frames) if a.frames > 0 else y4m.frames
    peer_qp = a.qp if a.peer_qp is None else a.peer_qp
    vargs = shlex.split(a.args) + passthrough
    work = a.keep or tempfile.mkdtemp(prefix="bench_enc_")
    os.makedirs(work, exist_ok=True)

    streams = {"vuro": os.path.join(work, "vuro.bit"), "x264": os.path.join(work, "x264.264"),
               "x265": os.path.join(work, "x265.hevc")}
    cmds = {"vuro": [enc_prog, "-if", a.clip, "-of", streams["vuro"], "-n", str(frames)] + vargs + ["-qp", str(a.qp)]}
    # First run of vuro alone: it tells how many frames are coded.
    first = vm.run_timed(cmds["vuro"]).check()
    raw = os.path.join(work, "dec.yuv")
    vm.run_timed([dec_prog, streams["vuro"], raw], capture=False).check()
    coded = os.path.getsize(raw) // y4m.frame_size
    os.remove(raw)
    peers = []
    if not a.no_peers and vm.have("ffmpeg"):
        if vm.have("x264"):
            peers.append("x264")
            cmds["x264"] = vm.x264_cmd(a.clip, "medium", peer_qp, coded, streams["x264"])
        if vm.have("x265") and a.x265:
            peers.append("x265")
            cmds["x265"] = vm.x265_cmd(a.clip, "medium", peer_qp, coded, streams["x265"])
    elif not a.no_peers:
        print("note: ffmpeg not installed, peers skipped", file=sys.stderr)
    codecs = ["vuro"] + peers
    times = {c: [] for c in codecs}
    times["vuro"].append(first)
    for i in range(a.repeat):
        for c in codecs:
            if c == "vuro" and i == 0:
                continue
            times[c].append(vm.run_timed(cmds[c]).check())

    results = {}
    for c in codecs:
        raw = os.path.join(work, c + ".yuv")
        if c == "vuro":
            vm.run_timed([dec_prog, streams[c], raw], capture=False).check()
        else:
            vm.run_timed(vm.ffmpeg_decode_cmd(streams[c], raw), capture=False).check()
        m = vm.measure(y4m, raw, coded, want_ssim=False)
        os.remove(raw)
        wall = vm.median([t.wall for t in times[c]])
        cpu = vm.median([t.cpu for t in times[c]])
        results[c] = {"wall": wall, "cpu": cpu, "kbps": vm.kbps(vm.video_bytes(streams[c]), coded, y4m.fps),
                      "psnr_y": m["psnr_y"], "rss": max(t.maxrss_kb for t in times[c])}
    if not a.keep:
        for s in streams.values():
            if os.path.exists(s):
                os.remove(s)
        os.rmdir(work)

    load = os.getloadavg()[0]
    print("clip %s (%dx%d, %d frames coded), %d runs each, interleaved; %d cores, load %.1f" % (
        os.path.basename(a.clip), y4m.width, y4m.height, coded, a.repeat, os.cpu_count(), load))
    print("vuro: qp %d %s" % (a.qp, " ".join(vargs)))
    if peers:
        print("peers: qp %d, preset medium, --tune psnr, one thread" % peer_qp)
    print("%-6s %9s %9s %9s %9s %10s %10s %8s %8s" % ("codec", "wall s", "CPU s", "fps", "fps CPU", "ms/frame",
                                                      "kbit/s", "PSNR-Y", "RSS MB"))
    for c in codecs:
        r = results[c]
        print("%-6s %9.3f %9.3f %9.2f %9.2f %10.2f %10.1f %8.3f %8.1f" % (
            c, r["wall"], r["cpu"], coded / r["wall"], coded / r["cpu"], 1000 * r["wall"] / coded, r["kbps"],
            r["psnr_y"], r["rss"] / 1024))
    for p in peers:
        print("vuro / %s fps: %.3f (wall), %.3f (CPU)" % (
            p, results[p]["wall"] / results["vuro"]["wall"], results[p]["cpu"] / results["vuro"]["cpu"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

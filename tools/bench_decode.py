#!/usr/bin/env python3
"""Decoder speed of vuro against ffmpeg's H.264 decoder and dav1d.

Decodes a vuro stream N times with the decoder program writing no output
file and prints fps, time per frame and peak RSS. Given a YUV4MPEG2 clip
instead of a stream, it first encodes the clip at the stated setting (--qp,
encoder arguments after --). With ffmpeg installed it also times
`ffmpeg -threads 1 -i x.264 -f null -` on an x264 medium stream of the same
clip whose rate is within --rate-tol of vuro's (x264's QP is searched), and
dav1d (--threads 1) on an aomenc stream at a similar rate, unless aomenc
takes longer than --aom-timeout. Start-up is subtracted: each decoder also
decodes a one-frame stream of the same clip at the same setting, and the
rate is (frames - 1) / (time - one-frame time). That rate still holds
the first touch of the buffers and the fill of the frames in flight, which
weigh at several threads; the steady rate leaves them out: vuro and ffmpeg
also decode a stream of the first half of the frames (H = frames / 2) and
the steady rate is (frames - H) / (time - half time). The runs of the
decoders are interleaved and the median counts. When the decoder program
has a --threads option, --threads-list gives the thread counts to scale
over; the speed-up over one thread is printed, and per thread against the
target of 0.8, over the whole stream and in the steady state. vuro's
--threads N runs N decoding workers plus the caller's thread, which
parses; --threads 1 decodes on the caller's thread alone.

Example:
    tools/bench_decode.py /work/clips/cups_pan_1080p.y4m --qp 32 -r 5
"""
import argparse
import math
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vuromeasure as vm  # noqa: E402


def half_frames(frames):
    """Frames of the stream the steady rate starts from; None when the
    stream is too short to leave both halves a frame beyond start-up."""
    h = frames // 2
    return h if h >= 2 and frames - h >= 1 else None


def steady_fps(frames, wall, half, half_wall):
    """Frames per second of the frames beyond the first half: start-up and
    the fill of the frames in flight are in both times and cancel. None
    when the noise is larger than the difference."""
    return (frames - half) / (wall - half_wall) if wall > half_wall else None


def print_scaling(label, fps, one, threads):
    print(label + "scaling: " + ", ".join("%d threads %.2fx" % (t, fps["vuro t%d" % t] / one) for t in threads))
    print(label + "per thread (target 0.80): " + ", ".join("%d: %.2f" % (t, fps["vuro t%d" % t] / one / t)
                                                          for t in threads if t > 1))


def decoder_has_threads(dec_prog):
    r = vm.run_timed([dec_prog, "--help"])
    return "--threads" in (r.stdout + r.stderr)


def x264_cmd(clip, qp, frames, out):
    return vm.x264_cmd(clip, "medium", qp, frames, out)


def match_x264(clip, frames, fps, target_kbps, tol, work, qp0):
    """x264 QP whose stream rate is closest to target_kbps (stops within
    tol); H.264 rate roughly halves every 6 QP steps."""
    tried = {}
    qp = qp0
    for _ in range(8):
        out = os.path.join(work, "x264_q%d.264" % qp)
        vm.run_timed(x264_cmd(clip, qp, frames, out)).check()
        tried[qp] = (vm.kbps(vm.video_bytes(out), frames, fps), out)
        r = tried[qp][0]
        if abs(r / target_kbps - 1) <= tol:
            break
        step = 6 * math.log2(r / target_kbps)
        nxt = max(0, min(51, qp + (int(round(step)) or (1 if step > 0 else -1))))
        if nxt in tried:
            break
        qp = nxt
    best = min(tried, key=lambda q: abs(math.log(tried[q][0] / target_kbps)))
    return best, tried[best][0], tried[best][1]


def match_aom(clip, frames, fps, target_kbps, tol, work, timeout):
    """aomenc (good quality, cpu-used 6, one pass) at a target rate,
    corrected until within tol; None when aomenc is too slow."""
    target = target_kbps
    best = None
    for i in range(4):
        out = os.path.join(work, "aom_%d.ivf" % i)
        cmd = ["aomenc", "--good", "--cpu-used=6", "--passes=1", "--end-usage=vbr",
               "--target-bitrate=%d" % max(1, round(target)), "--threads=4", "--limit=%d" % frames,
               "--ivf", "-q", "-o", out, clip]
        try:
            subprocess.run(cmd, check=True, timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        r = vm.kbps(vm.video_bytes(out), frames, fps)
        if best is None or abs(math.log(r / target_kbps)) < abs(math.log(best[0] / target_kbps)):
            best = (r, out, target)
        if abs(r / target_kbps - 1) <= tol:
            break
        target *= target_kbps / r
    return best


def main(argv):
    argv, passthrough = vm.split_passthrough(argv)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("input", help="a vuro stream, or a YUV4MPEG2 clip (.y4m) to encode first")
    ap.add_argument("--qp", type=int, default=32, help="vuro QP when encoding a clip (default 32)")
    ap.add_argument("--args", default="", help="vuro encoder arguments (also: everything after --)")
    ap.add_argument("-n", "--frames", type=int, default=0, help="at most this many frames of the clip")
    ap.add_argument("--fps", type=float, default=25.0, help="frame rate of a given stream, for its rate")
    ap.add_argument("-r", "--repeat", type=int, default=5, help="decodes per decoder (default 5); median counts")
    ap.add_argument("--threads-list", default="1,2,4,8",
                    help="thread counts of vuro's decoder, when it has --threads (default 1,2,4,8)")
    ap.add_argument("--rate-tol", type=float, default=0.10, help="rate match of the peer streams (default 0.10)")
    ap.add_argument("--x264-qp", type=int, default=None, help="x264 QP (default: searched to match the rate)")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--no-dav1d", action="store_true")
    ap.add_argument("--aom-timeout", type=float, default=240, help="seconds per aomenc run before dav1d is skipped")
    ap.add_argument("--encoder", help="vuro encoder program")
    ap.add_argument("--decoder", help="vuro decoder program")
    ap.add_argument("--keep", metavar="DIR", help="keep the streams in DIR")
    a = ap.parse_args(argv)
    enc_prog, dec_prog = vm.find_programs(a.encoder, a.decoder)
    work = a.keep or tempfile.mkdtemp(prefix="bench_dec_")
    os.makedirs(work, exist_ok=True)
    vargs = shlex.split(a.args) + passthrough

    clip = None
    if a.input.endswith(".y4m"):
        clip = a.input
        y4m = vm.Y4M(clip)
        fps = y4m.fps
        want = min(y4m.frames, a.frames) if a.frames > 0 else y4m.frames
        stream = os.path.join(work, "vuro.bit")
        one = os.path.join(work, "vuro_1.bit")
        base = [enc_prog, "-if", clip]
        vm.run_timed(base + ["-of", stream, "-n", str(want)] + vargs + ["-qp", str(a.qp)]).check()
        vm.run_timed(base + ["-of", one, "-n", "1"] + vargs + ["-qp", str(a.qp)]).check()
        setting = "qp %d %s" % (a.qp, " ".join(vargs))
    else:
        stream, one, fps, setting = a.input, None, a.fps, "given stream"
    half, half_stream = None, None
    if clip:
        raw = os.path.join(work, "probe.yuv")
        vm.run_timed([dec_prog, stream, raw], capture=False).check()
        frames = os.path.getsize(raw) // y4m.frame_size
        os.remove(raw)
    else:  # no clip to size the frames: count the decoder's per-frame report lines
        frames = vm.run_timed([dec_prog, stream]).check().stdout.count("decode_frame_num=")
    if frames < 2:
        sys.exit("error: the stream has %d frames; at least 2 are needed" % frames)
    vuro_kbps = vm.kbps(vm.video_bytes(stream), frames, fps)
    if clip:
        half = half_frames(frames)
    if half:
        half_stream = os.path.join(work, "vuro_half.bit")
        vm.run_timed(base + ["-of", half_stream, "-n", str(half)] + vargs + ["-qp", str(a.qp)]).check()

    threads = [1]
    if decoder_has_threads(dec_prog):
        threads = vm.parse_list(a.threads_list, int)
    elif a.threads_list != "1":
        print("note: the decoder has no --threads option; one thread only", file=sys.stderr)

    # Each entry: name -> (full command, one-frame command or None, frames, kbit/s)
    decoders = {}
    halves = {}  # name -> command decoding the first half of the frames
    for t in threads:
        topt = ["--threads", str(t)] if len(threads) > 1 or t != 1 else []
        name = "vuro" if topt == [] else "vuro t%d" % t
        decoders[name] = ([dec_prog] + topt + [stream], ([dec_prog] + topt + [one]) if one else [dec_prog, "--version"],
                          frames, vuro_kbps)
        if half_stream:
            halves[name] = [dec_prog] + topt + [half_stream]
    notes = []
    if clip and not a.no_peers and vm.have("ffmpeg") and vm.have("x264"):
        if a.x264_qp is not None:
            xqp = a.x264_qp
            xs = os.path.join(work, "x264.264")
            vm.run_timed(x264_cmd(clip, xqp, frames, xs)).check()
            xr = vm.kbps(vm.video_bytes(xs), frames, fps)
        else:
            xqp, xr, xs = match_x264(clip, frames, fps, vuro_kbps, a.rate_tol, work, a.qp)
        x1 = os.path.join(work, "x264_1.264")
        vm.run_timed(x264_cmd(clip, xqp, 1, x1)).check()
        ff = ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i"]
        decoders["ffmpeg h264"] = (ff + [xs, "-f", "null", "-"], ff + [x1, "-f", "null", "-"], frames, xr)
        if half:
            xh = os.path.join(work, "x264_half.264")
            vm.run_timed(x264_cmd(clip, xqp, half, xh)).check()
            halves["ffmpeg h264"] = ff + [xh, "-f", "null", "-"]
        notes.append("x264 medium --tune psnr --qp %d: %.1f kbit/s (vuro %.1f)" % (xqp, xr, vuro_kbps))
        if abs(xr / vuro_kbps - 1) > a.rate_tol:
            notes.append("warning: x264's rate is %+.0f %% off vuro's" % (100 * (xr / vuro_kbps - 1)))
        if not a.no_dav1d:
            if vm.have("dav1d") and vm.have("aomenc"):
                m = match_aom(clip, frames, fps, vuro_kbps, a.rate_tol, work, a.aom_timeout)
                m1 = None
                if m:
                    m1 = os.path.join(work, "aom_1.ivf")
                    try:
                        subprocess.run(["aomenc", "--good", "--cpu-used=6", "--passes=1", "--end-usage=vbr",
                                        "--target-bitrate=%d" % max(1, round(m[2])), "--limit=1", "--ivf", "-q",
                                        "-o", m1, clip], check=True, timeout=a.aom_timeout,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    except subprocess.TimeoutExpired:
                        m = None
                if m:
                    dv = ["dav1d", "--muxer", "null", "-o", "/dev/null", "--threads", "1", "-q", "-i"]
                    decoders["dav1d"] = (dv + [m[1]], dv + [m1], frames, m[0])
                    notes.append("aomenc --good --cpu-used=6 one pass: %.1f kbit/s" % m[0])
                else:
                    notes.append("dav1d skipped: aomenc took longer than %.0f s" % a.aom_timeout)
            else:
                notes.append("dav1d skipped: dav1d or aomenc not installed")
    elif not clip:
        notes.append("peers skipped: they need the clip, not a stream")
    elif not a.no_peers:
        notes.append("ffmpeg skipped: ffmpeg or x264 not installed")

    runs = {k: [] for k in decoders}
    starts = {k: [] for k in decoders}
    half_runs = {k: [] for k in halves}
    for _ in range(a.repeat):
        for k, (full, short, _, _) in decoders.items():
            runs[k].append(vm.run_timed(full, capture=False).check())
            starts[k].append(vm.run_timed(short, capture=False).check())
            if k in halves:
                half_runs[k].append(vm.run_timed(halves[k], capture=False).check())

    print("stream: %d frames, %.1f kbit/s, %s; %d runs each, interleaved; %d cores, load %.1f" % (
        frames, vuro_kbps, setting, a.repeat, os.cpu_count(), os.getloadavg()[0]))
    for n in notes:
        print(n)
    print("start-up: %s" % ("a one-frame stream of the same clip and setting, per decoder" if clip
                            else "vuro: the program's --version run (no clip given)"))
    if halves:
        print("steady: frames %d..%d, against a stream of the first %d frames (%s)" % (
            half + 1, frames, half, "vuro, ffmpeg" if "ffmpeg h264" in halves else "vuro"))
    print("%-12s %9s %9s %9s %9s %10s %9s %9s %9s %10s" % ("decoder", "kbit/s", "run s", "start s", "fps", "ms/frame",
                                                           "fps CPU", "RSS MB", "half s", "steady fps"))
    res = {}
    steady = {}
    for k, (_, _, nf, rate) in decoders.items():
        wall = vm.median([r.wall for r in runs[k]])
        cpu = vm.median([r.cpu for r in runs[k]])
        s_wall = vm.median([r.wall for r in starts[k]])
        s_cpu = vm.median([r.cpu for r in starts[k]])
        extra = nf - 1 if clip else nf
        fps = extra / max(1e-9, wall - s_wall)
        fps_cpu = extra / max(1e-9, cpu - s_cpu)
        rss = max(r.maxrss_kb for r in runs[k]) / 1024
        res[k] = fps
        tail = "%9s %10s" % ("-", "-")
        if k in half_runs:
            h_wall = vm.median([r.wall for r in half_runs[k]])
            sf = steady_fps(nf, wall, half, h_wall)
            tail = "%9.3f %10s" % (h_wall, "%.2f" % sf if sf else "-")
            if sf:
                steady[k] = sf
        print("%-12s %9.1f %9.3f %9.3f %9.2f %10.2f %9.2f %9.1f %s" % (k, rate, wall, s_wall, fps, 1000 / fps,
                                                                       fps_cpu, rss, tail))
    v1 = res.get("vuro", res.get("vuro t1"))
    s1 = steady.get("vuro", steady.get("vuro t1"))
    for k in ("ffmpeg h264", "dav1d"):
        if k in res and v1:
            print("vuro / %s fps: %.3f" % (k, v1 / res[k]))
    if "ffmpeg h264" in steady:
        print("vuro / ffmpeg h264 steady fps: " + ", ".join(
            "%s %.3f" % (k, steady[k] / steady["ffmpeg h264"]) for k in steady if k.startswith("vuro")))
    if len(threads) > 1 and v1:
        print("threads: --threads N runs N decoding workers (at most 16) plus the caller's thread, which parses; "
              "--threads 1 decodes on the caller's thread alone")
        print_scaling("", res, v1, threads)
        if s1 and all("vuro t%d" % t in steady for t in threads):
            print_scaling("steady ", steady, s1, threads)
    if not a.keep:
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

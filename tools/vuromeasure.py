"""Shared pieces of the measuring tools (rd_compare, bench_encode,
bench_decode): finding the programs, timing child processes, reading
YUV4MPEG2 clips, PSNR/SSIM and BD-rate.

The BD-rate code is plain Python so that its tests run without numpy; the
picture metrics need numpy (Debian: python3-numpy).
"""
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ensure_modules(modules, packages):
    """Imports the modules; when the running interpreter lacks one but the
    system one may have it (a pyenv or venv python in front of Debian's),
    re-runs the script under the system interpreter."""
    try:
        for m in modules:
            __import__(m)
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) \
            and not os.environ.get("VURO_MEASURE_REEXEC"):
        os.environ["VURO_MEASURE_REEXEC"] = "1"
        os.execv(system, [system] + sys.argv)
    sys.exit("error: %s needed (apt-get install %s)" % (" and ".join(modules), " ".join(packages)))


def ensure_numpy():
    ensure_modules(["numpy"], ["python3-numpy"])


# ----------------------------------------------------------------- programs
_SEARCH = [("build-release/apps", "build-release/apps"), ("build/apps", "build/apps"),
           ("build-release/enc", "build-release/dec"), ("build/enc", "build/dec")]


def find_programs(encoder=None, decoder=None):
    """Encoder and decoder paths: the given ones, else the first build
    directory (relative to the repository) that holds the program."""
    def pick(given, index, name):
        if given:
            if not os.access(given, os.X_OK):
                sys.exit("error: %s %s is not an executable" % (name, given))
            return given
        for pair in _SEARCH:
            p = os.path.join(ROOT, pair[index], name)
            if os.access(p, os.X_OK):
                return p
        sys.exit("error: no %s program found (build first, or give --%s PATH)" % (name, name))
    return pick(encoder, 0, "encoder"), pick(decoder, 1, "decoder")


def have(prog):
    return shutil.which(prog) is not None


def x264_cmd(clip, preset, qp, frames, out):
    """x264 as the comparisons run it: --tune psnr, fixed QP, one thread."""
    return ["x264", "--preset", preset, "--tune", "psnr", "--qp", str(qp), "--threads", "1",
            "--frames", str(frames), "--quiet", "-o", out, clip]


def x265_cmd(clip, preset, qp, frames, out):
    """x265 likewise, one worker thread and one frame thread."""
    return ["x265", "--preset", preset, "--tune", "psnr", "--qp", str(qp), "--pools", "1", "--frame-threads", "1",
            "--frames", str(frames), "--log-level", "error", "--input", clip, "-o", out]


def ffmpeg_decode_cmd(stream, raw):
    """ffmpeg decoding a peer stream to planar 4:2:0, every frame once."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", "rawvideo", "-pix_fmt", "yuv420p",
            "-fps_mode", "passthrough", "-y", raw]


# ----------------------------------------------------------------- processes
class Run:
    """Result of one child process: exit status, CPU seconds (user +
    system of the child alone), wall seconds and peak RSS in KiB."""
    def __init__(self, cmd, rc, cpu, wall, maxrss_kb, stdout, stderr):
        self.cmd, self.rc, self.cpu, self.wall = cmd, rc, cpu, wall
        self.maxrss_kb, self.stdout, self.stderr = maxrss_kb, stdout, stderr

    def check(self):
        if self.rc != 0:
            tail = (self.stderr or "")[-2000:]
            raise RuntimeError("command failed (status %d): %s\n%s" % (self.rc, " ".join(self.cmd), tail))
        return self


def run_timed(cmd, stdout_path=None, capture=True, cwd=None):
    """Runs cmd and measures it with wait4, so that the CPU time and peak
    RSS are those of this child only (threads of other jobs do not count).
    stdout goes to stdout_path, to /dev/null, or is captured."""
    import tempfile
    out_f = open(stdout_path, "wb") if stdout_path else None
    err_f = tempfile.TemporaryFile()
    cap_f = tempfile.TemporaryFile() if (capture and not stdout_path) else None
    target = out_f or cap_f or subprocess.DEVNULL
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=target, stderr=err_f, stdin=subprocess.DEVNULL, cwd=cwd)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if out_f:
        out_f.close()
    err_f.seek(0)
    err = err_f.read().decode("utf-8", "replace")
    err_f.close()
    out = ""
    if cap_f:
        cap_f.seek(0)
        out = cap_f.read().decode("utf-8", "replace")
        cap_f.close()
    return Run(cmd, p.returncode, ru.ru_utime + ru.ru_stime, wall, ru.ru_maxrss, out, err)


def median(xs):
    return statistics.median(xs) if xs else float("nan")


# ----------------------------------------------------------------- YUV4MPEG2
class Y4M:
    """Header of a YUV4MPEG2 file (8-bit 4:2:0 only) and frame access."""
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            line = f.readline()
            if not line.startswith(b"YUV4MPEG2"):
                raise ValueError("%s: not a YUV4MPEG2 file" % path)
            self.header_len = len(line)
            self.width = self.height = None
            self.fps_num, self.fps_den = 25, 1
            colour = "420"
            for tok in line.decode("ascii").split()[1:]:
                if tok[0] == "W":
                    self.width = int(tok[1:])
                elif tok[0] == "H":
                    self.height = int(tok[1:])
                elif tok[0] == "F":
                    n, d = tok[1:].split(":")
                    self.fps_num, self.fps_den = int(n), int(d)
                elif tok[0] == "C":
                    colour = tok[1:]
            if colour not in ("420", "420jpeg", "420mpeg2", "420paldv"):
                raise ValueError("%s: only 4:2:0 8-bit clips are handled (C%s)" % (path, colour))
            first = f.readline()
            if not first.startswith(b"FRAME"):
                raise ValueError("%s: no frame" % path)
            self.frame_header_len = len(first)  # assumes every FRAME line alike
        cw, ch = (self.width + 1) // 2, (self.height + 1) // 2
        self.plane_sizes = (self.width * self.height, cw * ch, cw * ch)
        self.frame_size = sum(self.plane_sizes)
        total = os.path.getsize(path) - self.header_len
        self.frames = total // (self.frame_header_len + self.frame_size)

    @property
    def fps(self):
        return self.fps_num / self.fps_den

    def frame_reader(self):
        """Yields the frames as raw planar bytes."""
        with open(self.path, "rb") as f:
            f.seek(self.header_len)
            for _ in range(self.frames):
                if not f.readline().startswith(b"FRAME"):
                    raise ValueError("%s: bad FRAME marker" % self.path)
                yield f.read(self.frame_size)


def raw_reader(path, frame_size):
    with open(path, "rb") as f:
        while True:
            b = f.read(frame_size)
            if len(b) < frame_size:
                return
            yield b


def common_frame_count(coded_counts, clip_frames):
    """The frames every codec is compared on: the fewest that any vuro
    configuration coded (its group structure may leave the last frames of a
    clip uncoded), never more than the clip holds."""
    counts = [c for c in coded_counts if c is not None]
    return min([clip_frames] + counts)


def configs_to_redo(coded_counts, common):
    """Names of the configurations that coded more frames than the common
    count and must be encoded again with -n common (dict name -> count)."""
    return sorted(name for name, c in coded_counts.items() if c > common)


# ----------------------------------------------------------------- metrics
PSNR_CAP = 100.0  # dB for a lossless plane


def _planes(np, buf, y4m):
    w, h = y4m.width, y4m.height
    cw, ch = (w + 1) // 2, (h + 1) // 2
    a = np.frombuffer(buf, dtype=np.uint8)
    ny = w * h
    nc = cw * ch
    return (a[:ny].reshape(h, w), a[ny:ny + nc].reshape(ch, cw), a[ny + nc:ny + 2 * nc].reshape(ch, cw))


def psnr_of_mse(mse):
    return PSNR_CAP if mse <= 0 else min(PSNR_CAP, 10 * math.log10(255.0 * 255.0 / mse))


def ssim_plane(np, a, b):
    """SSIM (means, sample variances and covariance, C1 = (0.01*255)^2,
    C2 = (0.03*255)^2) over 8x8 windows placed every 4 samples, averaged over
    the windows."""
    h, w = a.shape
    h4, w4 = h // 4, w // 4
    if h4 < 2 or w4 < 2:
        return 1.0
    x = a[:h4 * 4, :w4 * 4].astype(np.float64)
    y = b[:h4 * 4, :w4 * 4].astype(np.float64)

    def sums4(z):
        return z.reshape(h4, 4, w4, 4).sum(axis=(1, 3))

    def win(s):  # 8x8 window sums from 2x2 groups of 4x4 sums
        return s[:-1, :-1] + s[1:, :-1] + s[:-1, 1:] + s[1:, 1:]

    sx, sy = win(sums4(x)), win(sums4(y))
    sxx, syy, sxy = win(sums4(x * x)), win(sums4(y * y)), win(sums4(x * y))
    n = 64.0
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = sx / n, sy / n
    vx = (sxx - sx * mx) / (n - 1)
    vy = (syy - sy * my) / (n - 1)
    cov = (sxy - sx * my) / (n - 1)
    ssim = ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
    return float(ssim.mean())


def measure(src_y4m, decoded_raw, frames, want_ssim=True):
    """PSNR-Y/U/V and SSIM-Y of the first `frames` frames of a decoded raw
    file against the clip. PSNR is computed per frame and plane from the
    frame's MSE (capped at 100 dB) and then averaged over the frames, as the
    encoders' own reports do; psnr_yuv is the 6:1:1 weighted mean of the
    three; ssim_y is the mean of the per-frame SSIM."""
    import numpy as np
    y4m = src_y4m if isinstance(src_y4m, Y4M) else Y4M(src_y4m)
    per = {"psnr_y": [], "psnr_u": [], "psnr_v": [], "ssim_y": []}
    dec = raw_reader(decoded_raw, y4m.frame_size)
    n = 0
    for sbuf in y4m.frame_reader():
        if n == frames:
            break
        dbuf = next(dec, None)
        if dbuf is None:
            raise ValueError("%s holds only %d frames, %d wanted" % (decoded_raw, n, frames))
        sp, dp = _planes(np, sbuf, y4m), _planes(np, dbuf, y4m)
        for key, s, d in zip(("psnr_y", "psnr_u", "psnr_v"), sp, dp):
            diff = s.astype(np.int32) - d.astype(np.int32)
            per[key].append(psnr_of_mse(float(np.mean(diff * diff))))
        if want_ssim:
            per["ssim_y"].append(ssim_plane(np, sp[0], dp[0]))
        n += 1
    if n < frames:
        raise ValueError("clip %s holds only %d frames, %d wanted" % (y4m.path, n, frames))
    res = {k: (sum(v) / len(v) if v else float("nan")) for k, v in per.items()}
    res["psnr_yuv"] = (6 * res["psnr_y"] + res["psnr_u"] + res["psnr_v"]) / 8
    res["per_frame_psnr_y"] = per["psnr_y"]
    return res


_PEER_INFO = ((b"x264 - core", lambda h: h & 0x1F == 6),               # H.264 SEI
              (b"x265 (build", lambda h: (h >> 1) & 0x3F in (39, 40)))  # HEVC prefix/suffix SEI


def peer_info_bytes(data):
    """Bytes of the SEI units in which x264 and x265 write their version and
    option string (hundreds to thousands of bytes per stream, a fifth of a
    small clip's stream at low rates): not coded video, so the rates leave
    them out. data is an Annex B byte stream; start codes are counted."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append((i - 1 if i > 0 and data[i - 1] == 0 else i, i + 3))
        i = data.find(b"\x00\x00\x01", i + 3)
    total = 0
    for k, (begin, head) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else len(data)
        if head >= end:
            continue
        unit = data[head:end]
        if any(marker in unit and is_sei(unit[0]) for marker, is_sei in _PEER_INFO):
            total += end - begin
    return total


def video_bytes(stream_path):
    """Size of a stream without the peers' informational SEI units."""
    with open(stream_path, "rb") as f:
        data = f.read()
    return len(data) - peer_info_bytes(data)


def kbps(stream_bytes, frames, fps):
    return stream_bytes * 8.0 * fps / frames / 1000.0


# ----------------------------------------------------------------- BD-rate
def _solve(a, b):
    n = len(b)
    m = [list(r) + [b[i]] for i, r in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        if abs(m[p][c]) < 1e-12:
            raise ValueError("degenerate points")
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            for k in range(c, n + 1):
                m[r][k] -= f * m[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][k] * x[k] for k in range(r + 1, n))) / m[r][r]
    return x


def _cubic_integral(xs, ys, lo, hi):
    """Integral over [lo, hi] of the least-squares cubic through (xs, ys)
    (exact through four points). Fitted in a centred, scaled variable."""
    deg = min(3, len(xs) - 1)
    c0 = sum(xs) / len(xs)
    s = (max(xs) - min(xs)) / 2 or 1.0
    u = [(x - c0) / s for x in xs]
    ata = [[sum(t ** (i + j) for t in u) for j in range(deg + 1)] for i in range(deg + 1)]
    aty = [sum(y * t ** i for t, y in zip(u, ys)) for i in range(deg + 1)]
    coef = _solve(ata, aty)
    ul, uh = (lo - c0) / s, (hi - c0) / s
    return s * sum(c / (k + 1) * (uh ** (k + 1) - ul ** (k + 1)) for k, c in enumerate(coef))


def _pchip_slopes(xs, ys):
    """Monotone (Fritsch-Carlson) slopes with the three-point end rule."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    if n == 2:
        return [d[0], d[0]]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] > 0:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def edge(h0, h1, d0, d1):
        v = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if v * d0 <= 0:
            return 0.0
        if d0 * d1 <= 0 and abs(v) > 3 * abs(d0):
            return 3 * d0
        return v
    m[0] = edge(h[0], h[1], d[0], d[1])
    m[-1] = edge(h[-1], h[-2], d[-1], d[-2])
    return m


def _pchip_integral(xs, ys, lo, hi):
    m = _pchip_slopes(xs, ys)
    total = 0.0
    for i in range(len(xs) - 1):
        a, b = max(lo, xs[i]), min(hi, xs[i + 1])
        if b <= a:
            continue
        h = xs[i + 1] - xs[i]

        def prim(t, i=i, h=h):  # antiderivative of the Hermite segment in t
            return h * ((t ** 4 / 2 - t ** 3 + t) * ys[i] + (t ** 4 / 4 - 2 * t ** 3 / 3 + t * t / 2) * h * m[i]
                        + (-t ** 4 / 2 + t ** 3) * ys[i + 1] + (t ** 4 / 4 - t ** 3 / 3) * h * m[i + 1])
        total += prim((b - xs[i]) / h) - prim((a - xs[i]) / h)
    return total


def bd_rate(ref_rate, ref_q, test_rate, test_q, method="cubic"):
    """Bjontegaard delta rate of test against ref in percent (negative: the
    test needs fewer bits for the same quality). log10(rate) is interpolated
    as a function of quality ('cubic': the classic least-squares cubic;
    'pchip': piecewise cubic Hermite) and averaged over the quality range
    both curves cover. Returns (percent, overlap) where overlap is the shared
    quality range as a fraction of the wider curve's range."""
    if len(ref_rate) < 4 or len(test_rate) < 4:
        raise ValueError("BD-rate needs four points per curve")
    curves = []
    for rates, qs in ((ref_rate, ref_q), (test_rate, test_q)):
        pts = sorted(zip(qs, rates))
        xs = [p[0] for p in pts]
        if any(b <= a for a, b in zip(xs, xs[1:])):
            raise ValueError("quality values must differ")
        curves.append((xs, [math.log10(p[1]) for p in pts]))
    (xa, ya), (xb, yb) = curves
    lo, hi = max(xa[0], xb[0]), min(xa[-1], xb[-1])
    if hi <= lo:
        raise ValueError("the curves do not overlap")
    integ = _cubic_integral if method == "cubic" else _pchip_integral
    if method not in ("cubic", "pchip"):
        raise ValueError("unknown method %s" % method)
    diff = (integ(xb, yb, lo, hi) - integ(xa, ya, lo, hi)) / (hi - lo)
    overlap = (hi - lo) / max(xa[-1] - xa[0], xb[-1] - xb[0])
    return (10 ** diff - 1) * 100, overlap


def fmt_bd(v):
    return "n/a" if v is None or (isinstance(v, float) and math.isnan(v)) else "%+.1f %%" % v


def split_passthrough(argv):
    """(the tool's own arguments, the encoder arguments after '--')."""
    if "--" in argv:
        i = argv.index("--")
        return argv[:i], argv[i + 1:]
    return argv, []


def parse_list(s, conv=float):
    return [conv(t) for t in re.split(r"[,\s]+", s.strip()) if t]

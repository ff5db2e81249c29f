"""Tests of segment-parallel encoding (tools/vuro-farm) and of segment lists
in the decoder program. CTest runs them with the build's programs:

    VURO_BUILD_DIR=build python3 -m unittest -v tests/farm/test_farm.py

The cluster tests need Dask (python3-distributed, python3-dask) and skip
without it.
"""
import glob
import hashlib
import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("VURO_BUILD_DIR", os.path.join(ROOT, "build")))
ENCODER = os.path.join(BUILD, "apps", "encoder")
DECODER = os.path.join(BUILD, "apps", "decoder")
MAKE_CLIP = os.path.join(BUILD, "tools", "make_clip")
FARM = os.path.join(ROOT, "tools", "vuro-farm")


def load_farm():
    # The driver has no .py name, so it is loaded by path.
    module = types.ModuleType("vuro_farm")
    module.__file__ = FARM
    importlib.machinery.SourceFileLoader("vuro_farm", FARM).exec_module(module)
    return module


farm = load_farm()

try:
    import numpy  # noqa: F401
    NO_NUMPY = None
except ImportError:
    NO_NUMPY = "numpy is not installed (apt-get install python3-numpy): scene cuts not tested"

try:
    import dask  # noqa: F401
    import distributed  # noqa: F401
    NO_DASK = None
except ImportError:
    NO_DASK = "dask is not installed (apt-get install python3-distributed python3-dask): cluster tests skipped"

# Hierarchical groups of four, so that the last segment needs a smaller one.
OPTIONS = ["-encoder_speed", "3", "-num_reorder_pics", "3", "-max_num_ref", "2", "-qp", "30"]
FRAMES, SEGMENT = 30, 9


def md5_file(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def decode_md5(target, *options):
    run = subprocess.run([DECODER, "--md5", *options, target], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()[-1] if run.stdout else "", run.stderr


class Plan(unittest.TestCase):
    def test_every_frame_coded(self):
        # (frames, segment frames, sub-group, cuts) -> the plan; each segment
        # codes all its frames: count - 1 is a multiple of its sub-group.
        cases = [
            ((30, 9, 1, ()), [(0, 9, 1), (9, 9, 1), (18, 9, 1), (27, 3, 1)]),
            ((30, 9, 4, ()), [(0, 9, 4), (9, 9, 4), (18, 9, 4), (27, 3, 2)]),
            ((28, 9, 4, ()), [(0, 9, 4), (9, 9, 4), (18, 9, 4), (27, 1, 4)]),
            ((27, 9, 4, ()), [(0, 9, 4), (9, 9, 4), (18, 9, 4)]),
            ((60, 12, 8, ()), [(0, 9, 8), (9, 9, 8), (18, 9, 8), (27, 9, 8), (36, 9, 8), (45, 9, 8),
                               (54, 6, 1)]),
            ((20, 9, 4, (5, 5, 0, 20, 99)), [(0, 5, 4), (5, 9, 4), (14, 6, 1)]),
            ((1, 9, 16, ()), [(0, 1, 16)]),
            ((10, 1, 4, ()), [(i, 1, 4) for i in range(10)]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                plan = farm.plan_segments(*args)
                self.assertEqual(plan, want)
                self.assertEqual(sum(c for _, c, _ in plan), args[0])
                for _, count, g in plan:
                    self.assertEqual((count - 1) % g, 0)

    @unittest.skipIf(NO_NUMPY, NO_NUMPY)
    def test_scene_cut_found(self):
        # A dark texture panning, then a bright one from frame 7 on: motion
        # inside a scene is no cut.
        import random
        w, h = 64, 48
        rng = random.Random(5)
        dark = bytes(rng.randrange(0, 128) for _ in range(w * h))
        bright = bytes(rng.randrange(100, 256) for _ in range(w * h))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cut.y4m")
            with open(path, "wb") as f:
                f.write(b"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n")
                for i in range(12):
                    luma = dark if i < 7 else bright
                    luma = luma[3 * i:] + luma[:3 * i]
                    f.write(b"FRAME\n" + luma + bytes([128]) * (w * h // 2))
            clip = farm.vm.Y4M(path)
            self.assertEqual(farm.scene_cuts(clip, 0.3), [7])
            self.assertEqual(farm.plan_segments(clip.frames, 5, 1, farm.scene_cuts(clip, 0.3)),
                             [(0, 5, 1), (5, 2, 1), (7, 5, 1)])

    def test_driver_owned_options_refused(self):
        for bad in (["-skip", "3"], ["-cf", "x.cfg"], ["-qp"], ["-no_such_option", "1"]):
            with self.subTest(bad=bad):
                with self.assertRaises(farm.FarmError):
                    farm.check_options(bad, {"-qp": "32", "-skip": "0", "-cf": None})


class Work(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for p in (ENCODER, DECODER, MAKE_CLIP):
            if not os.access(p, os.X_OK):
                raise unittest.SkipTest("%s not built (set VURO_BUILD_DIR)" % p)
        cls.dir = tempfile.mkdtemp(prefix="vuro-farm-test-")
        cls.clip = os.path.join(cls.dir, "clip.y4m")
        subprocess.run([MAKE_CLIP, "64", "64", str(FRAMES), cls.clip], check=True, capture_output=True)
        # The serial encode of the same segments: the reconstructions in order.
        cls.plan = farm.plan_segments(FRAMES, SEGMENT, 4)
        cls.serial_streams = []
        recon = hashlib.md5()
        for i, (first, count, g) in enumerate(cls.plan):
            bit, rec = os.path.join(cls.dir, "serial%d.bit" % i), os.path.join(cls.dir, "serial%d.yuv" % i)
            subprocess.run([ENCODER, "-if", cls.clip, "-of", bit, "-rf", rec, "-skip", str(first), "-n", str(count)]
                           + farm.segment_options(OPTIONS, g), check=True, capture_output=True)
            with open(bit, "rb") as f:
                cls.serial_streams.append(f.read())
            with open(rec, "rb") as f:
                recon.update(f.read())
        cls.serial_md5 = recon.hexdigest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_farm(self, name, extra=(), encoder=ENCODER):
        out = os.path.join(self.dir, name)
        cmd = [sys.executable, FARM, "encode", self.clip, out, "--segment-frames", str(SEGMENT),
               "--encoder", encoder, "--decoder", DECODER] + list(extra) + ["--"] + OPTIONS
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120), out

    def streams(self, out):
        result = []
        for path in sorted(glob.glob(os.path.join(out, "seg_*.bit"))):
            with open(path, "rb") as f:
                result.append(f.read())
        return result

    def fake_encoder(self, name, body):
        """A wrapper around the encoder program that misbehaves once
        (marker directory) or always, for the segment at -skip 9 or 18."""
        path = os.path.join(self.dir, name + ".sh")
        mark = os.path.join(self.dir, name + ".once")
        with open(path, "w") as f:
            f.write("#!/bin/bash\nREAL=%s\nMARK=%s\n%s\n" % (ENCODER, mark, body))
        os.chmod(path, 0o755)
        return path, mark

    @unittest.skipIf(NO_DASK, NO_DASK)
    def test_joined_decode_equals_serial_encode(self):
        # Two workers on the shared input, then one worker with the frames
        # sent along: the same streams as the serial encode, and the list and
        # the joined file decode to the serial reconstructions.
        run, out = self.run_farm("two", ["--workers", "2", "--join"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("segments [", run.stderr)
        self.assertEqual(self.streams(out), self.serial_streams)
        for target in ("segments.list", "joined.list"):
            for threads in ("1", "3"):
                rc, md5, err = decode_md5(os.path.join(out, target), "--threads", threads)
                self.assertEqual((rc, md5), (0, self.serial_md5), err)
        with open(os.path.join(out, "joined.bit"), "rb") as f:
            self.assertEqual(f.read(), b"".join(self.serial_streams))
        run, out = self.run_farm("one", ["--workers", "1", "--send-frames"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.streams(out), self.serial_streams)

    @unittest.skipIf(NO_DASK, NO_DASK)
    def test_faults_retried_or_reported(self):
        # A worker killed inside a task, and a stream that fails its check
        # once, are run again with the same result; a segment that always
        # fails its check is reported and the run fails.
        of = 'for ((i = 1; i <= $#; i++)); do [ "${!i}" = -of ] && { j=$((i + 1)); OUT=${!j}; }; done\n'
        corrupt = 'printf "\\377\\377\\377\\377" | dd of="$OUT" bs=1 seek=8 conv=notrunc status=none\n'
        cases = [
            ("kill", 'if [[ " $* " == *" -skip 9 "* ]] && mkdir "$MARK" 2>/dev/null; then\n'
                     '  kill -9 $PPID; sleep 5; exit 1\nfi\nexec "$REAL" "$@"', True),
            ("corrupt_once", of + '"$REAL" "$@" || exit\n'
                             'if [[ " $* " == *" -skip 18 "* ]] && mkdir "$MARK" 2>/dev/null; then\n'
                             + corrupt + 'fi', True),
            ("corrupt_always", of + '"$REAL" "$@" || exit\n'
                               'if [[ " $* " == *" -skip 18 "* ]]; then mkdir -p "$MARK"\n' + corrupt + 'fi',
             False),
        ]
        for name, body, survives in cases:
            with self.subTest(name):
                encoder, mark = self.fake_encoder(name, body)
                run, out = self.run_farm(name, ["--workers", "2"], encoder=encoder)
                self.assertTrue(os.path.isdir(mark), "the fault did not happen")
                if survives:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(self.streams(out), self.serial_streams)
                else:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn("1 of 4 segments failed", run.stderr)
                    self.assertIn("segment 2 (frames 18..26)", run.stderr)

    def test_bad_segment_list_is_an_error(self):
        # Serial streams as segments; each broken list ends the decoder with
        # status 1 and a message naming the fault.
        for i, data in enumerate(self.serial_streams):
            with open(os.path.join(self.dir, "s%d.bit" % i), "wb") as f:
                f.write(data)
        small = os.path.join(self.dir, "small.y4m")
        subprocess.run([MAKE_CLIP, "64", "48", "3", small], check=True, capture_output=True)
        subprocess.run([ENCODER, "-if", small, "-of", os.path.join(self.dir, "small.bit"), "-n", "3"],
                       check=True, capture_output=True)
        segs = ["s0.bit 0 9", "s1.bit 9 9", "s2.bit 18 9", "s3.bit 27 3"]
        head = ["vuro-segments 1", "frame-rate 25:1"]
        size0 = len(self.serial_streams[0])
        cases = [
            ("good", head + segs, None),
            ("version", ["vuro-segments 2", "frame-rate 25:1"] + segs, "version 2 is not supported"),
            ("rate", ["vuro-segments 1", "frame-rate 25"] + segs, "frame-rate N:D"),
            ("gap", head + [segs[0], segs[2]], "starts at frame 18"),
            ("missing", head + ["nothing.bit 0 9"], "could not open the stream file"),
            ("fields", head + ["s0.bit 0"], "a segment is"),
            ("count", head + ["s0.bit 0 8"], "more pictures than the 8 expected"),
            ("too_few", head + ["s0.bit 0 10"], "decoded to 9 pictures, expected 10"),
            ("beyond", head + ["s0.bit 0 9 %d 10" % (size0 - 5)], "beyond the end"),
            ("empty", head, "no segments"),
            ("size", head + [segs[0], "small.bit 9 3"], "the first segment's are 64x64"),
        ]
        for name, lines, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".list")
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                rc, md5, err = decode_md5(path)
                if message is None:
                    self.assertEqual((rc, md5), (0, self.serial_md5), err)
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(message, err)
        # --list on a stream: the first line is checked.
        run = subprocess.run([DECODER, "--list", os.path.join(self.dir, "s0.bit")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("the first line must be", run.stderr)


if __name__ == "__main__":
    unittest.main()

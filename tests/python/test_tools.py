"""Tests of the measuring tools' arithmetic: BD-rate, the frames every codec
is compared on, the decoder benchmark's steady rate, and the picture
metrics.

    python3 -m unittest discover -s tests/python
"""
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import vuromeasure as vm  # noqa: E402
import bench_decode  # noqa: E402

try:
    import numpy  # noqa: F401
    HAVE_NUMPY = True
except ImportError:
    HAVE_NUMPY = False

# An x264 medium curve and a vuro curve of a real clip (kbit/s, PSNR-Y).
REF = ([164.7412, 93.7882, 56.1294, 36.8235], [49.1396, 46.8456, 44.3775, 41.7069])
TEST = ([91.7176, 47.5882, 26.6353, 15.9294], [46.9363, 44.0730, 41.3461, 38.4924])


class BdRate(unittest.TestCase):
    def test_rate_scaled_at_every_quality(self):
        # A constant rate factor is exact under any interpolation: identical
        # curves give 0 %, 10 % fewer bits -10 %, 25 % more +25 %; the
        # points' order must not matter.
        rates, psnr = REF
        for method in ("cubic", "pchip"):
            for factor, want in ((1.0, 0.0), (0.9, -10.0), (1.25, 25.0)):
                got, overlap = vm.bd_rate(rates, psnr, [r * factor for r in reversed(rates)],
                                          list(reversed(psnr)), method)
                self.assertAlmostEqual(got, want, places=9, msg="%s x%.2f" % (method, factor))
                self.assertAlmostEqual(overlap, 1.0)

    def test_curved_data_known_values(self):
        # Values of the classic cubic fit and of PCHIP on curves that differ
        # in shape, over a partial overlap (cross-checked with an
        # independent implementation).
        cubic, ov = vm.bd_rate(REF[0], REF[1], TEST[0], TEST[1], "cubic")
        pchip, _ = vm.bd_rate(REF[0], REF[1], TEST[0], TEST[1], "pchip")
        self.assertAlmostEqual(cubic, -10.8674, places=3)
        self.assertAlmostEqual(pchip, -11.0501, places=3)
        self.assertAlmostEqual(ov, 0.6193, places=3)
        # Swapping reference and test inverts the rate ratio.
        back, _ = vm.bd_rate(TEST[0], TEST[1], REF[0], REF[1], "cubic")
        self.assertAlmostEqual((1 + back / 100) * (1 + cubic / 100), 1.0, places=9)

    def test_unusable_curves_are_refused(self):
        cases = [
            ("three points", REF[0][:3], REF[1][:3], REF[0], REF[1]),
            ("no overlap", REF[0], REF[1], TEST[0], [q - 20 for q in TEST[1]]),
            ("repeated quality", REF[0], [40, 40, 41, 42], TEST[0], TEST[1]),
        ]
        for name, r1, q1, r2, q2 in cases:
            with self.assertRaises(ValueError, msg=name):
                vm.bd_rate(r1, q1, r2, q2)


class FrameAlignment(unittest.TestCase):
    def test_common_count_and_reencodes(self):
        # (coded counts per vuro configuration, frames asked for,
        #  frames compared, configurations encoded again)
        cases = [
            ({"default": 60, "tools": 57}, 60, 57, ["default"]),
            ({"a": 49, "b": 57, "c": 60}, 60, 49, ["b", "c"]),
            ({"a": 60, "b": 60}, 60, 60, []),
            ({"a": 10}, 10, 10, []),
        ]
        for counts, asked, common, redo in cases:
            got = vm.common_frame_count(counts.values(), asked)
            self.assertEqual(got, common, counts)
            self.assertEqual(vm.configs_to_redo(counts, got), redo, counts)


class PeerInfoUnits(unittest.TestCase):
    def test_only_the_version_sei_is_left_out(self):
        sps = b"\x00\x00\x00\x01\x67\x64\x00\x15"
        sei264 = b"\x00\x00\x01\x06\x05\xff\xff" + b"x264 - core 164 - options" + b"\x80"
        slice_ = b"\x00\x00\x01\x65\x88\x84\x00\xff"
        vps = b"\x00\x00\x00\x01\x40\x01\x0c"
        sei265 = b"\x00\x00\x00\x01\x4e\x01\x05\x20" + b"x265 (build 199)" + b"\x80"
        cases = [
            ("h264", sps + sei264 + slice_, len(sei264)),
            ("h264 marker in a slice", sps + b"\x00\x00\x01\x65x264 - core" + slice_, 0),
            ("hevc", vps + sei265 + slice_, len(sei265)),
            ("hevc at the end", vps + sei265, len(sei265)),
            ("no start code", b"x264 - core", 0),
        ]
        for name, data, want in cases:
            self.assertEqual(vm.peer_info_bytes(data), want, name)


class SteadyRate(unittest.TestCase):
    def test_half_stream_length(self):
        # (frames of the stream, frames of the half stream or None)
        for frames, want in [(2, None), (3, None), (4, 2), (5, 2), (120, 60), (480, 240)]:
            self.assertEqual(bench_decode.half_frames(frames), want, frames)

    def test_start_up_and_fill_cancel(self):
        # A decoder of 2,000 fps with 20 ms of start-up and 40 ms for the
        # first frames in flight: the steady rate is exact where the
        # one-frame subtraction keeps the fill.
        def t(n):
            return 0.020 + 0.040 * min(n, 12) / 12 + n / 2000.0
        self.assertAlmostEqual(bench_decode.steady_fps(120, t(120), 60, t(60)), 2000.0, places=6)
        self.assertLess((120 - 1) / (t(120) - t(1)), 1500.0)

    def test_noise_larger_than_the_difference(self):
        for wall, half_wall in [(1.0, 1.0), (1.0, 1.2)]:
            self.assertIsNone(bench_decode.steady_fps(120, wall, 60, half_wall), (wall, half_wall))


def write_y4m(path, w, h, frames):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (w, h))
        for fr in frames:
            f.write(b"FRAME\n" + fr)


@unittest.skipUnless(HAVE_NUMPY, "numpy not installed")
class Metrics(unittest.TestCase):
    def test_psnr_ssim_over_the_compared_frames(self):
        w, h = 16, 8
        ny, nc = w * h, (w // 2) * (h // 2)
        src = [bytes([(x * 7 + i * 31) % 200 + 20 for x in range(ny)]) + bytes([128] * (2 * nc))
               for i in range(3)]
        with tempfile.TemporaryDirectory() as d:
            clip = os.path.join(d, "c.y4m")
            write_y4m(clip, w, h, src)
            y = vm.Y4M(clip)
            self.assertEqual((y.width, y.height, y.frames, y.fps), (w, h, 3, 30.0))
            # Decoded: frame 0 exact, frame 1 luma off by 2 (MSE 4), frame 2
            # (never compared when 2 frames are asked for) garbage.
            dec = [src[0], bytes(min(255, b + 2) for b in src[1][:ny]) + src[1][ny:], bytes(ny + 2 * nc)]
            raw = os.path.join(d, "d.yuv")
            with open(raw, "wb") as f:
                f.write(b"".join(dec))
            m = vm.measure(y, raw, 2)
            self.assertAlmostEqual(m["psnr_y"], (100 + 10 * math.log10(255 ** 2 / 4)) / 2, places=9)
            self.assertEqual((m["psnr_u"], m["psnr_v"]), (100.0, 100.0))
            self.assertGreater(m["ssim_y"], 0.99)
            m3 = vm.measure(y, raw, 3)
            self.assertLess(m3["psnr_y"], m["psnr_y"] - 5)
            self.assertLess(m3["ssim_y"], 0.9)
            with self.assertRaises(ValueError):
                vm.measure(y, raw, 4)


if __name__ == "__main__":
    unittest.main()

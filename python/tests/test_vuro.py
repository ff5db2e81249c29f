"""The Python module against the encoder program on the same frames.

VURO_BUILD_DIR names the CMake build whose apps/encoder is the reference.
"""
import ctypes
import os
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np

import vuro

BUILD = Path(os.environ.get("VURO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))


def make_clip(frames: int, width: int, height: int) -> np.ndarray:
    """A moving gradient with texture, as I420 arrays (frames, height*3/2, width)."""
    rng = np.random.default_rng(7)
    texture = rng.integers(0, 48, (height + 64, width + 64))
    clip = np.empty((frames, height * 3 // 2, width), np.uint8)
    yy, xx = np.mgrid[0:height, 0:width]
    for k in range(frames):
        y = (xx * 2 + yy + 3 * k) % 200 + texture[k:k + height, 2 * k:2 * k + width]
        u = np.full((height // 2, width // 2), 100 + k, np.uint8)
        v = (np.arange(width // 2)[None, :] + np.zeros((height // 2, 1), int) + k) % 256
        clip[k] = np.concatenate([y.astype(np.uint8).ravel(), u.ravel(), v.astype(np.uint8).ravel()]).reshape(
            height * 3 // 2, width)
    return clip


def run_encoder_program(clip: np.ndarray, settings: dict, work: Path):
    """The program's stream and reconstruction (frames in display order)."""
    n, h3, w = clip.shape
    h = h3 * 2 // 3
    (work / "clip.yuv").write_bytes(clip.tobytes())
    args = [str(BUILD / "apps" / "encoder"), "-if", str(work / "clip.yuv"), "-width", str(w), "-height", str(h),
            "-n", str(n), "-of", str(work / "ref.bit"), "-rf", str(work / "ref.yuv")]
    for name, value in settings.items():
        args += ["-" + name, str(value)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    recon = np.frombuffer((work / "ref.yuv").read_bytes(), np.uint8).reshape(-1, h3, w)
    return (work / "ref.bit").read_bytes(), recon


CONFIGS = [
    (176, 144, 12, {"qp": 30}),
    (200, 104, 13, {"qp": 27, "num_reorder_pics": 3, "max_num_ref": 2, "enable_bipred": 1}),
    (64, 64, 9, {"qp": 40, "enable_tb_split": 1, "enable_pb_split": 1, "intra_period": 4, "encoder_speed": 2}),
]


class RoundTrip(unittest.TestCase):
    def test_encode_and_decode_equal_the_program(self):
        for w, h, n, settings in CONFIGS:
            with self.subTest(size=(w, h), settings=settings), tempfile.TemporaryDirectory() as tmp:
                clip = make_clip(n, w, h)
                ref_stream, ref_recon = run_encoder_program(clip, settings, Path(tmp))
                stream = vuro.encode(clip, **settings)
                self.assertEqual(stream, ref_stream)
                pictures = vuro.decode(stream)
                self.assertEqual([p.display_num for p in pictures], list(range(len(ref_recon))))
                for p, ref in zip(pictures, ref_recon):
                    np.testing.assert_array_equal(p.i420(), ref)
                    self.assertEqual(p.y.shape, (h, w))
                    self.assertEqual(p.u.shape, (h // 2, w // 2))

    def test_streaming_encoder_packets(self):
        w, h, n, settings = CONFIGS[1]
        clip = make_clip(n, w, h)
        with tempfile.TemporaryDirectory() as tmp:
            ref_stream, ref_recon = run_encoder_program(clip, settings, Path(tmp))
        with vuro.Encoder(w, h, **settings) as enc:
            header, bits = enc.sequence_header
            self.assertEqual((bits, len(header)), (46, 6))
            packets = []
            for frame in clip:
                # Planes as views with a row stride larger than the width.
                planes = vuro._planes(frame)
                y = np.zeros((h, w + 40), np.uint8)
                y[:, :w] = planes[0]
                packets += enc.encode((y[:, :w], planes[1], planes[2]))
            packets += enc.flush()
            stats = enc.stats()
        self.assertEqual(b"".join(p.data for p in packets), ref_stream)
        self.assertTrue(header == ref_stream[:5] + bytes([ref_stream[5] & 0xFC]))
        self.assertIsNone(packets[-1].stats["frame_type"])
        frames = packets[:-1]
        self.assertEqual([p.stats["coding_num"] for p in frames], list(range(len(frames))))
        self.assertEqual(sorted(p.stats["display_num"] for p in frames), list(range(len(ref_recon))))
        self.assertEqual(frames[0].stats["frame_type"], "I")
        self.assertIn("B", {p.stats["frame_type"] for p in frames})
        for p in frames:
            np.testing.assert_array_equal(p.recon.i420(), ref_recon[p.stats["display_num"]])
            self.assertGreater(p.stats["psnr"][0], 20)
        self.assertEqual(stats["frames_sent"], n)
        self.assertEqual(stats["frames_coded"] + stats["frames_not_coded"], n)
        self.assertEqual(stats["bits"], 46 + sum(p.stats["bits"] for p in frames))


class StreamingDecode(unittest.TestCase):
    def test_chunks_of_any_size_decode_as_the_whole(self):
        w, h, n, settings = CONFIGS[1]
        stream = vuro.encode(make_clip(n, w, h), **settings)
        whole = vuro.decode(stream)
        rng = random.Random(11)
        for max_chunk in (1, 7, 300, len(stream)):
            with self.subTest(max_chunk=max_chunk), vuro.Decoder() as dec:
                got = []
                pos = 0
                self.assertIsNone(dec.sequence_info())
                while pos < len(stream):
                    size = rng.randint(1, max_chunk)
                    got += dec.send(stream[pos:pos + size])
                    pos += size
                    # Pictures come out in display order as they complete.
                    self.assertEqual([p.display_num for p in got], list(range(len(got))))
                got += dec.end()
                self.assertTrue(dec.done)
                info = dec.sequence_info()
                self.assertEqual((info["width"], info["height"], info["num_reorder_pics"], info["valid"]), (w, h, 3, 1))
                self.assertEqual(dec.stats()["frames_decoded"], len(whole))
                self.assertEqual(len(got), len(whole))
                for a, b in zip(got, whole):
                    for pa, pb in zip(a, b):
                        np.testing.assert_array_equal(pa, pb)
                    self.assertEqual(a.info, b.info)
                    self.assertEqual(a.info["display_num"], a.display_num)
                self.assertEqual(sorted(p.info["coding_num"] for p in got), list(range(len(got))))
        chunks = (stream[i:i + 13] for i in range(0, len(stream), 13))
        self.assertEqual([p.info for p in vuro.iter_decode(chunks)], [p.info for p in whole])


class Errors(unittest.TestCase):
    def test_library_errors_raise_with_its_message(self):
        cases = [
            (lambda: vuro.Encoder(100, 96), "multiple of 8"),
            (lambda: vuro.Encoder(64, 64, qp=60), "qp must lie in 0 to 51"),
            (lambda: vuro.Encoder(64, 64, num_reorder_pics=3), "More than one reference frame"),
            (lambda: vuro.Encoder(64, 64, no_such_setting=1), "unknown setting 'no_such_setting'"),
            (lambda: vuro.decode(b"\xff" * 200), "Invalid sequence header"),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(vuro.VuroError) as cm:
                    call()
                self.assertIn(text, str(cm.exception))
                self.assertLess(cm.exception.code, 0)

    def test_damaged_stream_keeps_the_pictures_before_the_fault(self):
        stream = vuro.encode(make_clip(6, 64, 64), qp=30)
        whole = vuro.decode(stream)
        cut = stream[: len(stream) * 2 // 3]
        with vuro.Decoder() as dec:
            got = dec.send(cut)
            with self.assertRaises(vuro.VuroError) as cm:
                got += dec.end()
            got += cm.exception.pictures
        self.assertTrue(str(cm.exception))
        self.assertGreater(len(got), 0)
        self.assertLess(len(got), len(whole))
        for a, b in zip(got, whole):
            np.testing.assert_array_equal(a.i420(), b.i420())

    def test_pictures_the_groups_cannot_code_are_counted(self):
        with self.assertWarnsRegex(UserWarning, "3 pictures after the last group's anchor were not coded"):
            stream = vuro.encode(make_clip(8, 64, 64), num_reorder_pics=3, max_num_ref=2)
        self.assertEqual(len(vuro.decode(stream)), 5)

    def test_bad_pictures_and_calls(self):
        with vuro.Encoder(64, 64) as enc:
            with self.assertRaises(ValueError):
                enc.encode(np.zeros((96, 80), np.uint8))  # another size
            with self.assertRaises(ValueError):
                enc.encode((np.zeros((64, 64)), np.zeros((32, 31)), np.zeros((32, 32))))
            with self.assertRaises(ValueError):
                enc.encode(np.full((96, 64), 300))
            enc.encode(np.zeros((96, 64), np.uint8))
            enc.flush()
            with self.assertRaises(vuro.VuroError):
                enc.encode(np.zeros((96, 64), np.uint8))
        with self.assertRaises(vuro.VuroError):
            enc.stats()
        with self.assertRaises(ValueError):
            vuro.encode([])


class Layout(unittest.TestCase):
    def test_records_match_the_headers(self):
        """The module's records have the sizes of the C headers' records."""
        from vuro import _lib
        out = subprocess.run([str(BUILD / "tools" / "record_layout")], capture_output=True, text=True, check=True)
        sizes = dict(line.split() for line in out.stdout.splitlines())
        mine = {"vuro_picture": _lib.Picture, "vuro_encoder_settings": _lib.EncoderSettings,
                "vuro_packet": _lib.Packet, "vuro_encoder_stats": _lib.EncoderStats,
                "vuro_decoder_settings": _lib.DecoderSettings, "vuro_sequence_info": _lib.SequenceInfo,
                "vuro_frame_info": _lib.FrameInfo, "vuro_decoder_stats": _lib.DecoderStats}
        for name, record in mine.items():
            self.assertEqual(ctypes.sizeof(record), int(sizes[name]), name)


class Options(unittest.TestCase):
    def test_options_are_the_library_table(self):
        names = {name for name, _, _ in vuro.encoder_options()}
        self.assertTrue({"qp", "num_reorder_pics", "deblocking", "clpf"} <= names)
        self.assertEqual(vuro.library_version().count("."), 2)


if __name__ == "__main__":
    unittest.main()

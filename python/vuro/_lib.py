"""ctypes declarations of the public C API (include/vuro/*.h)."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from ctypes import (POINTER, Structure, c_char_p, c_double, c_float, c_int, c_int64, c_size_t, c_ssize_t,
                    c_uint, c_uint8, c_uint32, c_uint64, c_void_p)
from pathlib import Path
from typing import List, Optional

VURO_OK = 0
VURO_ERROR_AGAIN = -1
VURO_ERROR_EOF = -2
VURO_ERROR_INVALID_ARG = -3
VURO_FRAME_NONE = -1
FRAME_TYPES = {0: "I", 1: "P", 2: "B"}


class EncoderSettings(Structure):
    _fields_ = [
        ("width", c_uint), ("height", c_uint), ("qp", c_uint),
        ("frame_rate", c_float), ("lambda_coeffI", c_float), ("lambda_coeffP", c_float),
        ("lambda_coeffB", c_float), ("early_skip_thr", c_float),
        ("enable_tb_split", c_int), ("enable_pb_split", c_int), ("max_num_ref", c_int), ("HQperiod", c_int),
        ("num_reorder_pics", c_int), ("dqpP", c_int), ("dqpB", c_int),
        ("mqpP", c_float), ("mqpB", c_float),
        ("dqpI", c_int), ("intra_period", c_int), ("intra_rdo", c_int), ("rdoq", c_int), ("max_delta_qp", c_int),
        ("encoder_speed", c_int), ("deblocking", c_int), ("clpf", c_int), ("snrcalc", c_int),
        ("use_block_contexts", c_int), ("enable_bipred", c_int),
        ("cpu_mask", c_uint), ("threads", c_int),
        ("bitrate", c_float), ("crf", c_float), ("vbv_maxrate", c_float), ("vbv_bufsize", c_float),
        ("qp_cascade", c_int * 9), ("lambda_cascade", c_int * 9), ("me_predict", c_int), ("sb_qp_tree", c_int),
        ("scenecut", c_int), ("split_exit", c_int), ("me_skip_levels", c_int), ("me_interpolate", c_int),
        ("ref_trials", c_int), ("mode_trials", c_int), ("me_parent", c_int), ("intra_trials", c_int),
        ("ref_search", c_int), ("trial_gap", c_int), ("frame_overlap", c_int),
        ("reserved", c_int * 15),
    ]


class Picture(Structure):
    _fields_ = [
        ("planes", POINTER(c_uint8) * 3), ("strides", c_ssize_t * 3), ("width", c_int), ("height", c_int),
        ("display_num", c_int64), ("library_owned", c_int),
    ]


class Packet(Structure):
    _fields_ = [
        ("data", POINTER(c_uint8)), ("size", c_size_t), ("frame_type", c_int), ("display_num", c_int64),
        ("coding_num", c_int), ("qp", c_int), ("num_refs", c_int), ("refs", c_int * 4), ("bits", c_int64),
        ("psnr", c_double * 3), ("vbv_fill", c_double), ("source_hash", c_uint32), ("recon", Picture),
    ]


class EncoderStats(Structure):
    _fields_ = [("frames_sent", c_int), ("frames_coded", c_int), ("frames_not_coded", c_int), ("bits", c_int64),
                ("vbv_min_fill", c_double)]


class DecoderSettings(Structure):
    _fields_ = [("cpu_mask", c_uint), ("threads", c_int), ("memory_limit", c_uint64), ("block_info", c_int),
                ("reserved", c_int * 31)]


class SequenceInfo(Structure):
    _fields_ = [(name, c_int) for name in (
        "width", "height", "pb_split_enable", "tb_split_enable", "max_num_ref", "num_reorder_pics", "max_delta_qp",
        "deblocking", "clpf", "use_block_contexts", "enable_bipred", "header_bits", "valid")]


class FrameInfo(Structure):
    _fields_ = [
        ("coding_num", c_int), ("display_num", c_int64), ("frame_type", c_int), ("qp", c_int),
        ("bit_end", c_int64), ("bits", c_int64),
    ]


class DecoderStats(Structure):
    _fields_ = [
        ("sequence_header", c_uint32), ("frame_header", c_uint32 * 2), ("super_mode", c_uint32 * 2),
        ("mv", c_uint32 * 2), ("intra_mode", c_uint32 * 2), ("skip_idx", c_uint32 * 2), ("coeff_y", c_uint32 * 2),
        ("coeff_u", c_uint32 * 2), ("coeff_v", c_uint32 * 2), ("cbp", c_uint32 * 2), ("clpf", c_uint32 * 2),
        ("mode", (c_uint32 * 4) * 2), ("size", (c_uint32 * 4) * 2), ("size_and_mode", (c_uint32 * 4) * 4),
        ("frame_type", c_uint32 * 2), ("super_mode_stat", (c_uint32 * 9) * 4),
        ("size_and_ref_idx", (c_uint32 * 4) * 4), ("bi_ref", c_uint32 * 16), ("frames_decoded", c_int),
    ]


def struct_dict(s: Structure) -> dict:
    """A record as a dict; arrays become (nested) lists."""
    def value(v):
        if isinstance(v, ctypes.Array):
            return [value(x) for x in v]
        return v
    return {name: value(getattr(s, name)) for name, _ in s._fields_ if name != "reserved"}


def _candidates() -> List[str]:
    names = ["libvuro.so", "libvuro.so.1"]
    found: List[str] = []
    env = os.environ.get("VURO_LIBRARY")
    if env:
        found.append(env)
    here = Path(__file__).resolve().parent
    found += [str(here / n) for n in names if (here / n).exists()]
    system = ctypes.util.find_library("vuro")
    if system:
        found.append(system)
    found += names
    return found


def load() -> ctypes.CDLL:
    """libvuro.so from $VURO_LIBRARY, the package's folder, or the system's search path."""
    errors = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
            break
        except OSError as e:
            errors.append(str(e))
    else:
        raise ImportError("libvuro.so not found (set VURO_LIBRARY to its path): " + "; ".join(errors))
    declare(lib)
    return lib


def declare(lib: ctypes.CDLL) -> None:
    def fn(name: str, restype, *argtypes) -> None:
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = list(argtypes)

    fn("vuro_version", c_char_p)
    fn("vuro_strerror", c_char_p, c_int)
    fn("vuro_encoder_default_settings", None, POINTER(EncoderSettings))
    fn("vuro_encoder_settings_set", c_int, POINTER(EncoderSettings), c_char_p, c_char_p)
    fn("vuro_encoder_option", c_int, c_int, POINTER(c_char_p), POINTER(c_char_p), POINTER(c_char_p))
    fn("vuro_encoder_open", c_int, POINTER(c_void_p), POINTER(EncoderSettings), c_char_p, c_size_t)
    fn("vuro_encoder_close", None, POINTER(c_void_p))
    fn("vuro_encoder_sequence_header", c_int, c_void_p, POINTER(POINTER(c_uint8)), POINTER(c_size_t), POINTER(c_int))
    fn("vuro_encoder_send_picture", c_int, c_void_p, POINTER(Picture))
    fn("vuro_encoder_receive_packet", c_int, c_void_p, POINTER(Packet))
    fn("vuro_encoder_get_stats", c_int, c_void_p, POINTER(EncoderStats))
    fn("vuro_encoder_last_error", c_char_p, c_void_p)
    fn("vuro_decoder_default_settings", None, POINTER(DecoderSettings))
    fn("vuro_decoder_open", c_int, POINTER(c_void_p), POINTER(DecoderSettings))
    fn("vuro_decoder_close", None, POINTER(c_void_p))
    fn("vuro_decoder_send_data", c_int, c_void_p, c_char_p, c_size_t)
    fn("vuro_decoder_send_end", c_int, c_void_p)
    fn("vuro_decoder_receive_picture", c_int, c_void_p, POINTER(Picture))
    fn("vuro_decoder_sequence_info", c_int, c_void_p, POINTER(SequenceInfo))
    fn("vuro_decoder_receive_frame_info", c_int, c_void_p, POINTER(FrameInfo))
    fn("vuro_decoder_get_stats", c_int, c_void_p, POINTER(DecoderStats))
    fn("vuro_decoder_last_error", c_char_p, c_void_p)


def options(lib: ctypes.CDLL) -> List[tuple]:
    """The encoder's option table: (name, default or None, meaning)."""
    out = []
    i = 0
    name, default, meaning = c_char_p(), c_char_p(), c_char_p()
    while lib.vuro_encoder_option(i, ctypes.byref(name), ctypes.byref(default), ctypes.byref(meaning)) == VURO_OK:
        out.append((name.value.decode(), default.value.decode() if default.value is not None else None,
                    (meaning.value or b"").decode()))
        i += 1
    return out


def text(p: Optional[bytes]) -> str:
    return p.decode("utf-8", "replace") if p else ""

"""vuro video codec: encode numpy pictures to a vuro stream and decode it back.

Pictures are 8-bit 4:2:0: three planes Y (height x width), U and V
(height/2 x width/2), given as a ``(y, u, v)`` tuple or as one I420 array
of shape ``(height * 3 // 2, width)`` (the layout of ``cv2`` and raw .yuv
files). Decoded pictures come back as :class:`Picture` objects in display
order.

    import numpy as np, vuro
    clip = np.random.randint(0, 256, (10, 144 * 3 // 2, 176), np.uint8)
    stream = vuro.encode(clip, qp=30)
    pictures = vuro.decode(stream)
    print(len(pictures), pictures[0].y.shape, pictures[0].info)

Encoder settings are the library's own options, by name (``qp=30``,
``num_reorder_pics=3``, ...); :func:`encoder_options` lists them.
The shared library is found through ``$VURO_LIBRARY`` (its path), the
package's folder, or the system's library path.
"""
from __future__ import annotations

import ctypes
import warnings
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

import numpy as np

from . import _lib

__all__ = ["VuroError", "Picture", "Packet", "Encoder", "Decoder", "encode", "decode", "iter_decode", "encoder_options",
           "library_version"]

_L = _lib.load()

PictureLike = Union[np.ndarray, Sequence[np.ndarray]]


class VuroError(Exception):
    """A failed library call: ``code`` is the library's error code, the text its message."""

    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code


def _error(code: int, message: str = "") -> VuroError:
    message = message.strip() or _lib.text(_L.vuro_strerror(code))
    return VuroError(code, message)


def library_version() -> str:
    """The version of the loaded libvuro ("0.2.0")."""
    return _lib.text(_L.vuro_version())


def encoder_options() -> List[Tuple[str, Optional[str], str]]:
    """The encoder's settings: (name, default text or None, meaning) for each."""
    return [(name.lstrip("-"), default, meaning) for name, default, meaning in _lib.options(_L)]


@dataclass
class Picture:
    """A picture in display order: planes ``y``, ``u``, ``v`` (uint8 arrays),
    its ``display_num`` and the frame's statistics as a dict (``info``).
    Unpacks as ``y, u, v = picture``."""

    y: np.ndarray
    u: np.ndarray
    v: np.ndarray
    display_num: int
    info: Dict[str, Any] = field(default_factory=dict)

    def __iter__(self) -> Iterator[np.ndarray]:
        return iter((self.y, self.u, self.v))

    def i420(self) -> np.ndarray:
        """The picture as one I420 array of shape (height * 3 // 2, width)."""
        h, w = self.y.shape
        return np.concatenate([self.y.ravel(), self.u.ravel(), self.v.ravel()]).reshape(h * 3 // 2, w)


@dataclass
class Packet:
    """What the encoder gives for a coded frame, in coding order: the stream
    bytes it completes (``data``), its statistics (``stats``: frame_type,
    display_num, coding_num, qp, bits, psnr, refs) and its reconstruction.
    The final packet (``stats["frame_type"] is None``) carries the stream's
    last bytes."""

    data: bytes
    stats: Dict[str, Any]
    recon: Optional[Picture]


def _copy_picture(pic: _lib.Picture) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    planes = []
    for c in range(3):
        w = pic.width // 2 if c else pic.width
        h = pic.height // 2 if c else pic.height
        stride = pic.strides[c]
        flat = np.ctypeslib.as_array(pic.planes[c], shape=((h - 1) * stride + w,))
        planes.append(np.lib.stride_tricks.as_strided(flat, shape=(h, w), strides=(stride, 1)).copy())
    return planes[0], planes[1], planes[2]


def _as_uint8(p: np.ndarray) -> np.ndarray:
    if p.dtype != np.uint8:
        if p.size and (p.min() < 0 or p.max() > 255):
            raise ValueError("sample values must lie in 0 to 255")
        p = p.astype(np.uint8)
    return p


def _planes(picture: PictureLike) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The Y, U, V planes of a picture given as planes or as one I420 array."""
    if isinstance(picture, np.ndarray) and picture.ndim == 2:
        h3, w = picture.shape
        if h3 % 3 or w % 2:
            raise ValueError(f"an I420 array has height*3/2 rows of even width, not shape {picture.shape}")
        h = h3 * 2 // 3
        flat = np.ascontiguousarray(_as_uint8(picture)).ravel()
        y = flat[: h * w].reshape(h, w)
        u = flat[h * w: h * w * 5 // 4].reshape(h // 2, w // 2)
        v = flat[h * w * 5 // 4:].reshape(h // 2, w // 2)
        return y, u, v
    if len(picture) != 3:
        raise ValueError("a picture is a (y, u, v) tuple of planes or one I420 array")
    y, u, v = (np.asarray(p) for p in picture)
    if y.ndim != 2 or u.shape != (y.shape[0] // 2, y.shape[1] // 2) or v.shape != u.shape:
        raise ValueError(f"plane shapes {y.shape}, {u.shape}, {v.shape} are not 4:2:0")
    return y, u, v


def _row_contiguous(p: np.ndarray) -> np.ndarray:
    p = _as_uint8(p)
    if p.strides[1] != 1 or p.strides[0] < p.shape[1]:
        p = np.ascontiguousarray(p)
    return p


_C = TypeVar("_C", bound="_Context")


class _Context:
    """A library context, closed by close(), at the end of a with block, or
    when collected."""

    _handle: Any = None
    _close_call: Any = None
    _kind = "context"

    def _alive(self) -> None:
        if not self._handle:
            raise VuroError(-6, f"the {self._kind} is closed")

    def close(self) -> None:
        """Frees the library context; later calls raise VuroError."""
        if self._handle:
            type(self)._close_call(ctypes.byref(self._handle))
            self._handle = None

    def __enter__(self: _C) -> _C:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


class Encoder(_Context):
    """A streaming encoder: pictures in display order in, packets in coding order out.

    ``Encoder(width, height, qp=30, num_reorder_pics=3, max_num_ref=2)``; every
    keyword is a library setting by name (see :func:`encoder_options`), plus
    ``threads``. The stream is the concatenation of all packets' ``data``.
    Use as a context manager or call :meth:`close`.
    """

    _kind = "encoder"
    _close_call = staticmethod(_L.vuro_encoder_close)

    def __init__(self, width: int, height: int, **settings: Any):
        s = _lib.EncoderSettings()
        _L.vuro_encoder_default_settings(ctypes.byref(s))
        known = {name for name, _, _ in encoder_options()}
        for name, value in settings.items():
            if name == "threads" and "threads" not in known:
                s.threads = int(value)
                continue
            text = str(int(value)) if isinstance(value, bool) else str(value)
            if _L.vuro_encoder_settings_set(ctypes.byref(s), name.encode(), text.encode()) != _lib.VURO_OK:
                if name.lstrip("-") not in known:
                    raise VuroError(_lib.VURO_ERROR_INVALID_ARG, f"unknown setting {name!r}")
                raise VuroError(_lib.VURO_ERROR_INVALID_ARG, f"invalid value {text!r} for setting {name!r}")
        s.width, s.height = int(width), int(height)
        self.width, self.height = int(width), int(height)
        self._handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        rc = _L.vuro_encoder_open(ctypes.byref(self._handle), ctypes.byref(s), message, len(message))
        if rc != _lib.VURO_OK:
            raise _error(rc, _lib.text(message.value))
        self._sent = 0
        self._ended = False

    def _check(self, rc: int) -> int:
        if rc < 0 and rc not in (_lib.VURO_ERROR_AGAIN, _lib.VURO_ERROR_EOF):
            raise _error(rc, _lib.text(_L.vuro_encoder_last_error(self._handle)))
        return rc

    @property
    def sequence_header(self) -> Tuple[bytes, int]:
        """The stream's first bits (padded to whole bytes) and their number."""
        self._alive()
        data, size, bits = ctypes.POINTER(ctypes.c_uint8)(), ctypes.c_size_t(), ctypes.c_int()
        _L.vuro_encoder_sequence_header(self._handle, ctypes.byref(data), ctypes.byref(size), ctypes.byref(bits))
        return ctypes.string_at(data, size.value), bits.value

    def _drain(self) -> List[Packet]:
        out = []
        pk = _lib.Packet()
        while self._check(_L.vuro_encoder_receive_packet(self._handle, ctypes.byref(pk))) == _lib.VURO_OK:
            data = ctypes.string_at(pk.data, pk.size) if pk.size else b""
            if pk.frame_type == _lib.VURO_FRAME_NONE:
                out.append(Packet(data, {"frame_type": None, "bits": pk.bits}, None))
                continue
            stats = {
                "frame_type": _lib.FRAME_TYPES.get(pk.frame_type, "?"), "display_num": pk.display_num,
                "coding_num": pk.coding_num, "qp": pk.qp, "bits": pk.bits, "psnr": tuple(pk.psnr),
                "refs": list(pk.refs[: pk.num_refs]),
            }
            y, u, v = _copy_picture(pk.recon)
            out.append(Packet(data, stats, Picture(y, u, v, pk.display_num, stats)))
        return out

    def _send(self, pic: Optional[_lib.Picture]) -> List[Packet]:
        out: List[Packet] = []
        arg = ctypes.byref(pic) if pic is not None else None
        while self._check(_L.vuro_encoder_send_picture(self._handle, arg)) == _lib.VURO_ERROR_AGAIN:
            out += self._drain()
        return out + self._drain()

    def encode(self, picture: PictureLike) -> List[Packet]:
        """Sends the next picture in display order; returns the packets that are ready."""
        self._alive()
        if self._ended:
            raise VuroError(-6, "the end of the input has been sent already")
        y, u, v = (_row_contiguous(p) for p in _planes(picture))
        if y.shape != (self.height, self.width):
            raise ValueError(f"picture is {y.shape[1]}x{y.shape[0]}, the encoder {self.width}x{self.height}")
        pic = _lib.Picture()
        for c, p in enumerate((y, u, v)):
            pic.planes[c] = p.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
            pic.strides[c] = p.strides[0]
        pic.width, pic.height, pic.display_num = self.width, self.height, self._sent
        self._sent += 1
        return self._send(pic)

    def flush(self) -> List[Packet]:
        """Ends the input: codes the last group and returns the remaining packets."""
        self._alive()
        if self._ended:
            return []
        self._ended = True
        return self._send(None)

    def stats(self) -> Dict[str, int]:
        """frames_sent, frames_coded, frames_not_coded and bits (sequence header included)."""
        self._alive()
        st = _lib.EncoderStats()
        _L.vuro_encoder_get_stats(self._handle, ctypes.byref(st))
        return _lib.struct_dict(st)



def encode(frames: Iterable[PictureLike], **settings: Any) -> bytes:
    """Encodes pictures (planes or I420 arrays, e.g. a clip array of shape
    (n, height * 3 // 2, width)) with the given settings; returns the stream.
    Pictures after the last group's anchor cannot be coded: a warning says
    how many were dropped."""
    enc: Optional[Encoder] = None
    chunks: List[bytes] = []
    try:
        for frame in frames:
            if enc is None:
                y = _planes(frame)[0]
                enc = Encoder(y.shape[1], y.shape[0], **settings)
            chunks += [p.data for p in enc.encode(frame)]
        if enc is None:
            raise ValueError("no pictures to encode")
        chunks += [p.data for p in enc.flush()]
        not_coded = enc.stats()["frames_not_coded"]
        if not_coded:
            warnings.warn(f"{not_coded} pictures after the last group's anchor were not coded", stacklevel=2)
    finally:
        if enc is not None:
            enc.close()
    return b"".join(chunks)


class Decoder(_Context):
    """A streaming decoder: stream bytes in chunks of any size, pictures in
    display order out, each with its frame's statistics (``info``: coding_num,
    frame_type, qp, bits, bit_end).

    The format has no frame lengths: a frame comes out once enough bytes have
    arrived, and the last one at :meth:`end`.
    """

    _kind = "decoder"
    _close_call = staticmethod(_L.vuro_decoder_close)

    def __init__(self, threads: Optional[int] = None):
        s = _lib.DecoderSettings()
        _L.vuro_decoder_default_settings(ctypes.byref(s))
        if threads is not None:
            s.threads = int(threads)
        self._handle = ctypes.c_void_p()
        rc = _L.vuro_decoder_open(ctypes.byref(self._handle), ctypes.byref(s))
        if rc != _lib.VURO_OK:
            raise _error(rc)
        self._infos: Dict[int, Dict[str, Any]] = {}
        self.done = False

    def _fail(self, rc: int) -> VuroError:
        return _error(rc, _lib.text(_L.vuro_decoder_last_error(self._handle)))

    def _take_infos(self) -> None:
        fi = _lib.FrameInfo()
        while _L.vuro_decoder_receive_frame_info(self._handle, ctypes.byref(fi)) == _lib.VURO_OK:
            info = _lib.struct_dict(fi)
            info["frame_type"] = _lib.FRAME_TYPES.get(fi.frame_type, "?")
            self._infos[fi.display_num] = info

    def _pictures(self) -> List[Picture]:
        out = []
        pic = _lib.Picture()
        while True:
            rc = _L.vuro_decoder_receive_picture(self._handle, ctypes.byref(pic))
            if rc != _lib.VURO_OK:
                break
            y, u, v = _copy_picture(pic)
            self._take_infos()
            out.append(Picture(y, u, v, pic.display_num, self._infos.pop(pic.display_num, {})))
        if rc == _lib.VURO_ERROR_EOF:
            self.done = True
        elif rc != _lib.VURO_ERROR_AGAIN:
            err = self._fail(rc)
            err.pictures = out  # the pictures decoded before the fault
            raise err
        return out

    def send(self, data: bytes) -> List[Picture]:
        """Adds stream bytes; returns the pictures that are now complete."""
        self._alive()
        buf = bytes(data)
        rc = _L.vuro_decoder_send_data(self._handle, buf, len(buf))
        if rc != _lib.VURO_OK:
            raise self._fail(rc)
        return self._pictures()

    def end(self) -> List[Picture]:
        """Says the stream is complete; returns the remaining pictures."""
        self._alive()
        _L.vuro_decoder_send_end(self._handle)
        return self._pictures()

    def sequence_info(self) -> Optional[Dict[str, int]]:
        """The sequence header's fields once read (``valid`` once checked), else None."""
        self._alive()
        si = _lib.SequenceInfo()
        if _L.vuro_decoder_sequence_info(self._handle, ctypes.byref(si)) != _lib.VURO_OK:
            return None
        return _lib.struct_dict(si)

    def stats(self) -> Dict[str, Any]:
        """The bit and block counters over the frames decoded so far."""
        self._alive()
        st = _lib.DecoderStats()
        _L.vuro_decoder_get_stats(self._handle, ctypes.byref(st))
        return _lib.struct_dict(st)



def decode(data: bytes, threads: Optional[int] = None) -> List[Picture]:
    """Decodes a whole stream; returns its pictures in display order."""
    with Decoder(threads) as dec:
        return dec.send(data) + dec.end()


def iter_decode(chunks: Iterable[bytes], threads: Optional[int] = None) -> Iterator[Picture]:
    """Yields the pictures of a stream given in chunks of any size, in display
    order, as they complete; e.g. ``iter_decode(iter(lambda: f.read(65536), b""))``."""
    with Decoder(threads) as dec:
        for chunk in chunks:
            yield from dec.send(chunk)
        yield from dec.end()

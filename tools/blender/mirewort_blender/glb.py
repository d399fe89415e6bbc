"""A binary glTF's animation times moved earlier, so that the show starts at the scene's first frame:
Blender's exporter writes a key at frame F at F / fps seconds, and the show's clock starts at 0."""
import json
import struct
from array import array

JSON, BIN = 0x4E4F534A, 0x004E4942


def chunks(data):
    """The JSON document and the binary chunk of a .glb."""
    at, doc, blob = 12, None, bytearray()
    while at + 8 <= len(data):
        size, kind = struct.unpack_from("<II", data, at)
        body = data[at + 8:at + 8 + size]
        if kind == JSON:
            doc = json.loads(bytes(body))
        elif kind == BIN:
            blob = bytearray(body)
        at += 8 + size
    return doc, blob


def chunk(kind, body, pad):
    body = bytes(body) + pad * (-len(body) % 4)
    return struct.pack("<II", len(body), kind) + body


def fromframe(t, first, fps):
    """A key's time counted from the first frame. The exporter samples whole frames: a time at one is
    taken as that frame, so that a key on the last frame does not land a hair before it."""
    frame = t * fps
    if abs(frame - round(frame)) < 1e-3:
        frame = round(frame)
    return max(0.0, (frame - first) / fps)


def shiftaccessor(doc, blob, index, first, fps):
    acc = doc["accessors"][index]
    view = doc["bufferViews"][acc["bufferView"]]
    start = view.get("byteOffset", 0) + acc.get("byteOffset", 0)
    times = array("f", blob[start:start + 4 * acc["count"]])
    times = array("f", (fromframe(t, first, fps) for t in times))
    blob[start:start + 4 * acc["count"]] = times.tobytes()
    acc["min"], acc["max"] = [min(times)], [max(times)]


def shifted(data, first, fps):
    """The .glb with every animation sampler's input times counted from the scene's first frame."""
    doc, blob = chunks(data)
    inputs = {s["input"] for a in doc.get("animations", []) for s in a["samplers"]}
    for index in sorted(inputs):
        shiftaccessor(doc, blob, index, first, fps)
    body = chunk(JSON, json.dumps(doc, separators=(",", ":")).encode(), b" ") + chunk(BIN, blob, b"\0")
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def shiftfile(path, first, fps):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(shifted(data, first, fps))

"""A binary glTF read and written whole, and animation added to it."""
import json
import struct

import numpy as np

MAGIC, JSON, BIN = 0x46546C67, 0x4E4F534A, 0x004E4942
FLOAT = 5126


def read(path):
    """The JSON document and the binary chunk of a .glb."""
    with open(path, "rb") as f:
        data = f.read()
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


def write(path, doc, blob):
    body = chunk(JSON, json.dumps(doc, separators=(",", ":")).encode(), b" ") + chunk(BIN, blob, b"\0")
    with open(path, "wb") as f:
        f.write(struct.pack("<III", MAGIC, 2, 12 + len(body)) + body)


def accessor(doc, blob, values, kind, bounds=False):
    """values (float32, one row a key) appended to the binary chunk; the accessor's index."""
    blob.extend(b"\0" * (-len(blob) % 4))
    doc.setdefault("bufferViews", []).append({"buffer": 0, "byteOffset": len(blob), "byteLength": values.nbytes})
    blob.extend(values.tobytes())
    acc = {"bufferView": len(doc["bufferViews"]) - 1, "componentType": FLOAT, "count": len(values), "type": kind}
    if bounds:
        acc["min"], acc["max"] = [float(values.min())], [float(values.max())]
    doc.setdefault("accessors", []).append(acc)
    return len(doc["accessors"]) - 1


def animate(doc, blob, times, channels):
    """One animation of the channels, each (node, path, interpolation, values: one row a time)."""
    if not channels:
        return
    doc.setdefault("buffers", [{}])
    inputs = accessor(doc, blob, np.asarray(times, np.float32), "SCALAR", bounds=True)
    anim = {"name": "scene", "channels": [], "samplers": []}
    for node, path, interpolation, values in channels:
        out = accessor(doc, blob, np.ascontiguousarray(values, np.float32), "VEC4" if path == "rotation" else "VEC3")
        anim["samplers"].append({"input": inputs, "output": out, "interpolation": interpolation})
        anim["channels"].append({"sampler": len(anim["samplers"]) - 1, "target": {"node": node, "path": path}})
    doc["animations"] = [anim]
    doc["buffers"][0]["byteLength"] = len(blob)

"""The scene's motion written into a still .glb of it: each node Blender moves, sampled at every frame of the
scene from the world matrices Blender evaluates (constraints, parents and drivers included), the show's
clock starting at the first frame. Blender's exporter samples the same frames but spends some ten
microseconds of Python on every key of every channel; here a frame costs one frame_set and a read of
all the matrices at once."""
from dataclasses import dataclass

import bpy
import numpy as np

# glTF's axes from Blender's: x, z, -y.
AXES = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, -1, 0, 0], [0, 0, 0, 1]], float)
# Blender's exporter keeps a camera's, a light's and a bone's own axes: their glTF world matrix is
# Blender's one in glTF's axes, AXES @ B; any other object's is AXES @ B @ AXES^-1.
OWNAXES = ("CAMERA", "LIGHT")
PATHS = {"location": "translation", "rotation_euler": "rotation", "rotation_quaternion": "rotation",
         "rotation_axis_angle": "rotation", "scale": "scale"}


@dataclass
class Source:
    """What moves a node in Blender: an object, or a bone of an armature object."""
    obj: object
    bone: str = ""

    def key(self):
        return (self.obj.name, self.bone)


def parents(doc):
    up = [-1] * len(doc.get("nodes", []))
    for i, n in enumerate(doc.get("nodes", [])):
        for c in n.get("children", []):
            up[c] = i
    return up


def bonesource(node, parent):
    """The bone a node stands for: named as one of the armature its parent is (or a bone of), a child
    of its parent there."""
    if parent is None or "mesh" in node or "camera" in node:
        return None
    arm = parent.obj
    pb = arm.pose.bones.get(node.get("name", "")) if arm.type == "ARMATURE" else None
    if pb is None or (pb.parent.name if pb.parent else "") != parent.bone:
        return None
    return Source(arm, pb.name)


def objectsource(scene, node, parent):
    """The object a node stands for: named as it, and under the node of its parent in Blender. A node
    that is not (an instanced collection's objects) moves with its parent node."""
    obj = scene.objects.get(node.get("name", ""))
    if obj is None:
        return None
    if obj.parent is None:
        want = None
    else:
        want = (obj.parent.name, obj.parent_bone if obj.parent_type == "BONE" else "")
    return obj if want == (parent.key() if parent else None) else None


def sources(scene, doc):
    """Per node of the .glb, what moves it in Blender, or None."""
    up, nodes = parents(doc), doc.get("nodes", [])
    found = [None] * len(nodes)
    for i in ordered(up):
        parent = found[up[i]] if up[i] >= 0 else None
        if parent is None and up[i] >= 0:
            continue
        found[i] = bonesource(nodes[i], parent)
        if found[i] is None:
            obj = objectsource(scene, nodes[i], parent)
            found[i] = Source(obj) if obj else None
    return found


def ordered(up):
    """The nodes, each after its parent."""
    depth = []
    for i in range(len(up)):
        d, p = 0, up[i]
        while p >= 0:
            d, p = d + 1, up[p]
        depth.append(d)
    return sorted(range(len(up)), key=lambda i: depth[i])


def columnmajor(buf):
    return buf.reshape(-1, 4, 4).transpose(0, 2, 1)


def sampleworlds(scene, found, frames):
    """Blender's world matrix of each found node at each frame: (frames, nodes, 4, 4)."""
    objects = list(scene.objects)
    at = {o.name: i for i, o in enumerate(objects)}
    armatures = sorted({s.obj.name for s in found if s and s.bone})
    bones = {a: {b.name: i for i, b in enumerate(scene.objects[a].pose.bones)} for a in armatures}
    obuf = np.empty(16 * len(objects), np.float32)
    bbuf = {a: np.empty(16 * len(bones[a]), np.float32) for a in armatures}
    out = np.zeros((len(frames), len(found), 4, 4))
    for k, f in enumerate(frames):
        scene.frame_set(f)
        scene.objects.foreach_get("matrix_world", obuf)
        worlds = columnmajor(obuf)
        posed = {}
        for a in armatures:
            scene.objects[a].pose.bones.foreach_get("matrix", bbuf[a])
            posed[a] = columnmajor(bbuf[a])
        for n, s in enumerate(found):
            if s is None:
                continue
            w = worlds[at[s.obj.name]]
            out[k, n] = w @ posed[s.obj.name][bones[s.obj.name][s.bone]] if s.bone else w
    return out


def trs(node):
    """A node's matrix from its translation, rotation and scale (or matrix)."""
    if "matrix" in node:
        return np.array(node["matrix"], float).reshape(4, 4).T
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    r = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                  [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                  [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
    m = np.identity(4)
    m[:3, :3] = r * np.array(node.get("scale", [1, 1, 1]))
    m[:3, 3] = node.get("translation", [0, 0, 0])
    return m


def quaternions(r):
    """Rotation matrices (n, 3, 3) as glTF quaternions (x, y, z, w), by the largest of the four terms."""
    t = np.stack([r[:, 0, 0] + r[:, 1, 1] + r[:, 2, 2], r[:, 0, 0] - r[:, 1, 1] - r[:, 2, 2],
                  r[:, 1, 1] - r[:, 0, 0] - r[:, 2, 2], r[:, 2, 2] - r[:, 0, 0] - r[:, 1, 1]], 1)
    big = np.argmax(t, 1)
    s = 2 * np.sqrt(np.maximum(1 + t[np.arange(len(r)), big], 1e-12))
    a, b, c = r[:, 2, 1] - r[:, 1, 2], r[:, 0, 2] - r[:, 2, 0], r[:, 1, 0] - r[:, 0, 1]
    d, e, f = r[:, 0, 1] + r[:, 1, 0], r[:, 0, 2] + r[:, 2, 0], r[:, 1, 2] + r[:, 2, 1]
    q = np.select([big[:, None] == i for i in range(4)], [
        np.stack([a, b, c, s * s / 4], 1), np.stack([s * s / 4, d, e, a], 1),
        np.stack([d, s * s / 4, f, b], 1), np.stack([e, f, s * s / 4, c], 1)]) / s[:, None]
    q /= np.linalg.norm(q, axis=1)[:, None]
    return np.where(q[:, 3:] < 0, -q, q)


def decompose(m):
    """Local matrices (n, 4, 4) as translations, rotations and scales, as Blender decomposes them."""
    a = m[:, :3, :3]
    s = np.linalg.norm(a, axis=1)
    s *= np.where(np.linalg.det(a) < 0, -1, 1)[:, None]
    return {"translation": m[:, :3, 3], "rotation": quaternions(a / np.where(s == 0, 1, s)[:, None, :]), "scale": s}


def interpolations(fc):
    codes = np.empty(len(fc.keyframe_points), np.int32)
    fc.keyframe_points.foreach_get("interpolation", codes)
    return codes


def keyed(source):
    """The glTF paths keyed in Blender, each with whether all its keys are held (constant
    interpolation): sampled as steps."""
    ad = source.obj.animation_data
    prefix = 'pose.bones["%s"].' % source.bone if source.bone else ""
    constant = bpy.types.Keyframe.bl_rna.properties["interpolation"].enum_items["CONSTANT"].value
    paths = {}
    for fc in ad.action.fcurves if ad and ad.action else []:
        path = PATHS.get(fc.data_path[len(prefix):]) if fc.data_path.startswith(prefix) else None
        if path:
            paths[path] = paths.get(path, True) and not (interpolations(fc) != constant).any()
    return paths


def inverted(m):
    """Matrices (n, 4, 4) inverted; one that has none (a parent scaled to nothing, its children with
    it) as the identity."""
    out = np.broadcast_to(np.identity(4), m.shape).copy()
    ok = np.abs(np.linalg.det(m)) > 1e-12
    out[ok] = np.linalg.inv(m[ok])
    return out


def moves(values):
    spread = values.max(0) - values.min(0)
    return bool((spread > 1e-6 * np.maximum(1, np.abs(values).max(0))).any())


def channels(doc, found, worlds):
    """Every node's local motion in glTF's axes: the paths keyed in Blender (so that a scene whose keys
    never move it still plays over its frames) and those that change."""
    up, nodes = parents(doc), doc.get("nodes", [])
    inv = np.linalg.inv(AXES)
    gltf = np.zeros_like(worlds)
    out = []
    for n in ordered(up):
        s, p = found[n], up[n]
        if s is None:
            # Still in its parent's frame, as the file has it.
            gltf[:, n] = (gltf[:, p] if p >= 0 else np.identity(4)) @ trs(nodes[n])
            continue
        own = s.bone or s.obj.type in OWNAXES
        gltf[:, n] = AXES @ worlds[:, n] @ (np.identity(4) if own else inv)
        local = inverted(gltf[:, p]) @ gltf[:, n] if p >= 0 else gltf[:, n]
        keys = keyed(s)
        for path, values in decompose(local).items():
            if path in keys or moves(values):
                out.append((n, path, "STEP" if keys.get(path) else "LINEAR", values))
    return out


def frames(scene):
    return list(range(scene.frame_start, scene.frame_end + 1))


def sampled(scene, doc, fps):
    """The times of the scene's frames on the show's clock, and the motion of the .glb's nodes over them;
    the scene left at the frame it was at."""
    found = sources(scene, doc)
    kept = scene.frame_current, scene.frame_subframe
    try:
        worlds = sampleworlds(scene, found, frames(scene))
    finally:
        scene.frame_set(kept[0], subframe=kept[1])
    return [(f - scene.frame_start) / fps for f in frames(scene)], channels(doc, found, worlds)

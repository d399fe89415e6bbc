# Builds a small scene in Blender (a rotating stem with a leaf that turns on it, a scaled body, a
# textured floor, a camera that moves and turns), exports it as a .glb and writes the evaluated world
# matrices of every object and the camera at each 15 fps time, as JSON.
#   blender -b --factory-startup -P tests/blender/scene.py -- OUT.glb MATRICES.json IMAGEDIR
# The add-on's test builds the same scene through build() and reads it back through matrices().
import json
import math
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still names it
import bpy


def linear(obj):
    for fc in obj.animation_data.action.fcurves:
        for k in fc.keyframe_points:
            k.interpolation = "LINEAR"


def textured(name, w, h, colour, imagedir):
    img = bpy.data.images.new(name, w, h, alpha=False)
    px = []
    for y in range(h):
        for x in range(w):
            c = colour if (x // 4 + y // 4) % 2 else (1, 1, 1)
            px += [c[0], c[1], c[2], 1.0]
    img.pixels = px
    img.filepath_raw = imagedir + "/" + name + ".png"
    img.file_format = "PNG"
    img.save()
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    tex = mat.node_tree.nodes.new("ShaderNodeTexImage")
    tex.image = img
    mat.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    return mat


def keyed(obj, prop, values, first, last):
    """Keys obj.prop at the first and last frame, linearly between."""
    for frame, value in zip((first, last), values):
        setattr(obj, prop, value)
        obj.keyframe_insert(prop, frame=frame)
    linear(obj)


def build(imagedir, fps=24, first=0, last=48):
    """The scene, its keys at the first and last frame at fps frames a second; its camera returned."""
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    scene = bpy.context.scene
    scene.render.fps = fps
    scene.frame_start = first
    scene.frame_end = last

    bpy.ops.mesh.primitive_plane_add(size=20, location=(0, 0, 0))
    floor = bpy.context.object
    floor.name = "floor"
    floor.data.materials.append(textured("floorpaint", 48, 40, (0.2, 0.6, 0.1), imagedir))

    bpy.ops.mesh.primitive_cylinder_add(radius=0.5, depth=4, location=(2, 1, 2))
    stem = bpy.context.object
    stem.name = "plantstem"
    keyed(stem, "rotation_euler", [(0, 0, 0), (0, 0, math.radians(180))], first, last)

    bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 0))
    leaf = bpy.context.object
    leaf.name = "plantleaf1"
    leaf.parent = stem
    leaf.location = (1.5, 0, 1)
    keyed(leaf, "rotation_euler", [(0, 0, 0), (math.radians(90), 0, 0)], first, last)

    bpy.ops.mesh.primitive_uv_sphere_add(radius=1, location=(-3, 2, 1))
    bod = bpy.context.object
    bod.name = "bod"
    keyed(bod, "scale", [(1, 2, 0.5), (1.5, 1, 0.5)], first, last)
    bod.data.materials.append(textured("bodskin", 64, 64, (0.8, 0.5, 0.4), imagedir))

    # Blender's own name, in no row of the texture table: it plays with the texture bound last.
    bpy.ops.mesh.primitive_monkey_add(size=1, location=(4, 3, 1))

    bpy.ops.object.camera_add(location=(0, -20, 6), rotation=(math.radians(75), 0, 0))
    cam = bpy.context.object
    cam.name = "Camera"
    keyed(cam, "location", [(0, -20, 6), (8, -16, 8)], first, last)
    keyed(cam, "rotation_euler", [(math.radians(75), 0, 0), (math.radians(70), 0, math.radians(25))], first, last)
    scene.camera = cam
    return cam


def matrices(scene, frames):
    """Every mesh object's and the camera's evaluated world matrix at each show frame (15 a second from
    the scene's first frame), row-major for column vectors."""
    out = {"objects": {}, "camera": []}
    for f in frames:
        b = scene.frame_start + f * scene.render.fps / 15.0
        scene.frame_set(int(math.floor(b)), subframe=b - math.floor(b))
        for o in scene.objects:
            m = [v for row in o.matrix_world for v in row]
            if o.type == "CAMERA":
                out["camera"].append(m)
            elif o.type == "MESH":
                out["objects"].setdefault(o.name, []).append(m)
    return out


if __name__ == "__main__":
    glb, dump, imagedir = sys.argv[sys.argv.index("--") + 1:][:3]
    build(imagedir)
    bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB", export_cameras=True)
    with open(dump, "w") as f:
        json.dump(matrices(bpy.context.scene, range(0, 31)), f)

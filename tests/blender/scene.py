# Builds a small scene in Blender at 24 frames a second (a rotating stem with a leaf that turns on it, a
# scaled body, a textured floor, a camera that moves and turns), exports it as a .glb and writes the
# evaluated world matrices of every object and the camera at each 15 fps time, as JSON.
#   blender -b --factory-startup -P tests/blender/scene.py -- OUT.glb MATRICES.json IMAGEDIR
import json
import math
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still names it
import bpy

glb, dump, imagedir = sys.argv[sys.argv.index("--") + 1:][:3]

for o in list(bpy.data.objects):
    bpy.data.objects.remove(o)
scene = bpy.context.scene
scene.render.fps = 24
scene.frame_start = 0
scene.frame_end = 48


def linear(obj):
    for fc in obj.animation_data.action.fcurves:
        for k in fc.keyframe_points:
            k.interpolation = "LINEAR"


def textured(name, w, h, colour):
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


bpy.ops.mesh.primitive_plane_add(size=20, location=(0, 0, 0))
floor = bpy.context.object
floor.name = "floor"
floor.data.materials.append(textured("floorpaint", 48, 40, (0.2, 0.6, 0.1)))

bpy.ops.mesh.primitive_cylinder_add(radius=0.5, depth=4, location=(2, 1, 2))
stem = bpy.context.object
stem.name = "plantstem"
stem.rotation_euler = (0, 0, 0)
stem.keyframe_insert("rotation_euler", frame=0)
stem.rotation_euler = (0, 0, math.radians(180))
stem.keyframe_insert("rotation_euler", frame=48)
linear(stem)

bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 0))
leaf = bpy.context.object
leaf.name = "plantleaf1"
leaf.parent = stem
leaf.location = (1.5, 0, 1)
leaf.rotation_euler = (0, 0, 0)
leaf.keyframe_insert("rotation_euler", frame=0)
leaf.rotation_euler = (math.radians(90), 0, 0)
leaf.keyframe_insert("rotation_euler", frame=48)
linear(leaf)

bpy.ops.mesh.primitive_uv_sphere_add(radius=1, location=(-3, 2, 1))
bod = bpy.context.object
bod.name = "bod"
bod.scale = (1, 2, 0.5)
bod.keyframe_insert("scale", frame=0)
bod.scale = (1.5, 1, 0.5)
bod.keyframe_insert("scale", frame=48)
linear(bod)
bod.data.materials.append(textured("bodskin", 64, 64, (0.8, 0.5, 0.4)))

# Blender's own name, in no row of the texture table: it plays with the texture bound last.
bpy.ops.mesh.primitive_monkey_add(size=1, location=(4, 3, 1))

bpy.ops.object.camera_add(location=(0, -20, 6), rotation=(math.radians(75), 0, 0))
cam = bpy.context.object
cam.name = "Camera"
cam.keyframe_insert("location", frame=0)
cam.keyframe_insert("rotation_euler", frame=0)
cam.location = (8, -16, 8)
cam.rotation_euler = (math.radians(70), 0, math.radians(25))
cam.keyframe_insert("location", frame=48)
cam.keyframe_insert("rotation_euler", frame=48)
linear(cam)
scene.camera = cam

bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB", export_cameras=True)

out = {"objects": {}, "camera": []}
frames = range(0, 31)
for f in frames:
    b = f * scene.render.fps / 15.0
    scene.frame_set(int(math.floor(b)), subframe=b - math.floor(b))
    for o in bpy.data.objects:
        m = [v for row in o.matrix_world for v in row]  # row-major, column vectors
        if o.type == "CAMERA":
            out["camera"].append(m)
        elif o.type == "MESH":
            out["objects"].setdefault(o.name, []).append(m)
with open(dump, "w") as f:
    json.dump(out, f)

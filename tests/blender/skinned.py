# A column bending on a two-bone rig away from the origin, skinned with Blender's automatic weights,
# exported as a .glb; and its deformed vertices in the world at each 15 fps frame, as JSON.
#   blender -b --factory-startup -P tests/blender/skinned.py -- OUT.glb VERTICES.json
import json
import math
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still names it
import bpy

FRAMES = 16  # show frames dumped: 0 to 15, one second


def build():
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    scene = bpy.context.scene
    scene.render.fps = 15
    scene.frame_start = 0
    scene.frame_end = 15
    # Four metres tall, seventeen rings of twelve, standing 3 m along x.
    verts, faces = [], []
    for r in range(17):
        for k in range(12):
            a = 2 * math.pi * k / 12
            verts.append((0.3 * math.cos(a), 0.3 * math.sin(a), r * 0.25))
    for r in range(16):
        for k in range(12):
            i, j = r * 12 + k, r * 12 + (k + 1) % 12
            faces.append((i, j, j + 12, i + 12))
    mesh = bpy.data.meshes.new("column")
    mesh.from_pydata(verts, [], faces)
    column = bpy.data.objects.new("column", mesh)
    column.location = (3, 0, 0)
    scene.collection.objects.link(column)
    bpy.ops.object.armature_add(location=(3, 0, 0))
    rig = bpy.context.object
    rig.name = "rig"
    bpy.ops.object.mode_set(mode="EDIT")
    lower = rig.data.edit_bones[0]
    lower.name = "lower"
    lower.head, lower.tail = (0, 0, 0), (0, 0, 2)
    upper = rig.data.edit_bones.new("upper")
    upper.head, upper.tail = (0, 0, 2), (0, 0, 4)
    upper.parent = lower
    upper.use_connect = True
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.object.select_all(action="DESELECT")
    column.select_set(True)
    rig.select_set(True)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.parent_set(type="ARMATURE_AUTO")
    # The upper bone bends 60 degrees about x over the second.
    pb = rig.pose.bones["upper"]
    pb.rotation_mode = "XYZ"
    for frame, angle in ((0, 0), (15, 60)):
        pb.rotation_euler = (math.radians(angle), 0, 0)
        pb.keyframe_insert("rotation_euler", frame=frame)
    for fc in rig.animation_data.action.fcurves:
        for k in fc.keyframe_points:
            k.interpolation = "LINEAR"
    bpy.ops.object.camera_add(location=(3, -12, 2), rotation=(math.radians(90), 0, 0))
    scene.camera = bpy.context.object
    return column


def deformed(column):
    scene = bpy.context.scene
    out = []
    for f in range(FRAMES):
        scene.frame_set(f)
        dg = bpy.context.evaluated_depsgraph_get()
        ev = column.evaluated_get(dg)
        mesh = ev.to_mesh()
        out.append([list(ev.matrix_world @ v.co) for v in mesh.vertices])
        ev.to_mesh_clear()
    return out


if __name__ == "__main__":
    glb, dump = sys.argv[sys.argv.index("--") + 1:][:2]
    column = build()
    bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB", export_cameras=True, export_skins=True, export_animations=True)
    with open(dump, "w") as f:
        json.dump({"frames": deformed(column)}, f)

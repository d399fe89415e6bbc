# The Blender add-on as a user has it: installed and enabled from its zip, the programs found in the
# folder its preferences name, the scene of scene.py exported by File > Export > mirewort production.
#   blender -b --factory-startup -P tests/blender/addon.py -- ADDON.zip PROGRAMS CASE WORK
# CASE: "export" (a camera on a moving rig that tracks a moving target by a Track-To constraint, the
# scene at 30 frames a second from frame 10; writes WORK/matrices.json, the poses Blender shows at each
# show frame), "nocamera", "nomusic". What the export told is written to WORK/told.json: the verdict,
# warnings and markers it left in the scene and, on a failure, the one line it gave.
import json
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(__file__))
import scene as scenes  # noqa: E402

zipfile, programs, case, work = sys.argv[sys.argv.index("--") + 1:][:4]

bpy.ops.preferences.addon_install(filepath=zipfile)
bpy.ops.preferences.addon_enable(module="mirewort_blender")
bpy.context.preferences.addons["mirewort_blender"].preferences.folder = programs

scene = bpy.context.scene
cam = scenes.build(work, fps=30, first=10, last=70)
bpy.ops.object.empty_add(location=(0, 0, 0))
target = bpy.context.object
target.name = "target"
scenes.keyed(target, "location", [(0, 0, 0), (3, 2, 4)], 10, 70)
# The camera has no keys of its own: it rides on a moving rig, parented as Ctrl+P parents it (the
# rig's inverse kept), and the constraint alone turns it.
cam.animation_data_clear()
cam.location = (0, -20, 6)
bpy.ops.object.empty_add(location=(1, 0, 0))
rig = bpy.context.object
rig.name = "rig"
scenes.keyed(rig, "location", [(1, 0, 0), (2, -3, 1)], 10, 70)
cam.parent = rig
cam.matrix_parent_inverse = rig.matrix_world.inverted()
track = cam.constraints.new("TRACK_TO")
track.target = target
track.track_axis = "TRACK_NEGATIVE_Z"
track.up_axis = "UP_Y"

if case == "nocamera":
    bpy.data.objects.remove(cam)
elif case == "nomusic":
    scene.mirewort.track = os.path.join(work, "nothere.mp3")

def world(obj, frame):
    scene.frame_set(frame)
    return [v for row in obj.matrix_world for v in row]


# What the export may change for its bake and must put back: the camera as the constraint moves it,
# the scene's frame.
before = world(cam, 40) if case != "nocamera" else None
scene.frame_set(25)
told = {"error": None}
try:
    result = bpy.ops.export_scene.mirewort(filepath=os.path.join(work, "show"))
    told["result"] = sorted(result)
except RuntimeError as e:
    # An operator's error report comes back to a script as the error's text.
    told["error"] = str(e)
settings = scene.mirewort
told["verdict"] = settings.verdict
told["warnings"] = [w.text for w in settings.warnings]
told["markers"] = {m.name: m.frame for m in scene.timeline_markers}
told["frame"] = scene.frame_current
if before:
    told["cameramoved"] = max(abs(a - b) for a, b in zip(before, world(cam, 40)))
with open(os.path.join(work, "told.json"), "w") as f:
    json.dump(told, f)
if case == "export":
    with open(os.path.join(work, "matrices.json"), "w") as f:
        json.dump(scenes.matrices(scene, range(0, 31)), f)

# Imports a .glb into an empty Blender scene as a user would, and writes each object's name and its
# evaluated world matrix at given show frames (15 a second), as JSON.
#   blender -b --factory-startup -P tests/blender/sample.py -- IN.glb OUT.json FRAME...
# A show frame f is sampled half a frame in, at (f + 0.5) / 15 s: the poses are steps, and the middle
# of a step is safe from rounding onto the next one. The add-on's benchmark opens the sample through
# load().
import json
import math
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still names it
import bpy


def load(glb):
    """The .glb as the scene's only objects, every object's own animation playing."""
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    bpy.ops.import_scene.gltf(filepath=glb)
    # The importer makes only the first animation active and stashes the rest: every object's own action
    # is made active, so that all of them play.
    for o in bpy.data.objects:
        ad = o.animation_data
        if ad and not ad.action:
            for t in ad.nla_tracks:
                for s in t.strips:
                    if s.action and not ad.action:
                        ad.action = s.action


if __name__ == "__main__":
    args = sys.argv[sys.argv.index("--") + 1:]
    glb, dump, frames = args[0], args[1], [int(f) for f in args[2:]]
    load(glb)
    scene = bpy.context.scene
    fps = scene.render.fps / scene.render.fps_base
    out = {"names": [o.name for o in bpy.data.objects], "frames": frames, "matrices": {}}
    for f in frames:
        b = (f + 0.5) / 15.0 * fps
        scene.frame_set(int(math.floor(b)), subframe=b - math.floor(b))
        for o in bpy.data.objects:
            out["matrices"].setdefault(o.name, []).append([v for row in o.matrix_world for v in row])
    with open(dump, "w") as f:
        json.dump(out, f)

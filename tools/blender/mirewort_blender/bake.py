"""Constraints baked into keys for the export, as Blender's own bake action does: the glTF exporter
writes the keys of an object, not what its constraints make of them (a Track-To camera would keep its
line of sight)."""
from contextlib import contextmanager
from dataclasses import dataclass

import bpy
from bpy_extras import anim_utils


@dataclass
class Kept:
    """What the bake changes on an object, to be put back."""
    obj: object
    animated: bool
    action: object
    blend: str
    basis: object
    parentinverse: object
    mutes: list


def constrained(scene):
    return [o for o in scene.objects if any(not c.mute for c in o.constraints)]


def keep(obj):
    ad = obj.animation_data
    return Kept(obj, ad is not None, ad.action if ad else None, ad.action_blend_type if ad else "REPLACE",
                obj.matrix_basis.copy(), obj.matrix_parent_inverse.copy(), [c.mute for c in obj.constraints])


def restore(k, baked):
    obj = k.obj
    if k.animated:
        obj.animation_data.action = k.action
        obj.animation_data.action_blend_type = k.blend
    else:
        obj.animation_data_clear()
    if baked:
        bpy.data.actions.remove(baked)
    for c, mute in zip(obj.constraints, k.mutes):
        c.mute = mute
    obj.matrix_parent_inverse = k.parentinverse
    obj.matrix_basis = k.basis


@contextmanager
def baked(scene):
    """Within it, every constrained object of the scene moves by baked keys over the scene's frames, its
    constraints muted; after it, the objects are as they were."""
    objs = constrained(scene)
    kept = [keep(o) for o in objs]
    actions = []
    frame = scene.frame_current, scene.frame_subframe
    try:
        if objs:
            bake = anim_utils.bake_action_objects_iter(
                [(o, None) for o in objs], only_selected=False, do_pose=False, do_object=True,
                do_visual_keying=True)
            bake.send(None)
            for f in range(scene.frame_start, scene.frame_end + 1):
                bake.send(f)
            # The bake keys each object's world matrix in its parent's space, leaving out the parent's
            # inverse: without one, the keys give back the world matrices they were made from.
            for o in objs:
                o.matrix_parent_inverse.identity()
            actions = list(bake.send(None))
            for o in objs:
                for c in o.constraints:
                    c.mute = True
        yield
    finally:
        for k, a in zip(kept, actions + [None] * (len(kept) - len(actions))):
            restore(k, a)
        scene.frame_set(frame[0], subframe=frame[1])

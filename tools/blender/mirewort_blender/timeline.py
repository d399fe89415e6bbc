"""Blender's timeline against the show's clock: the show starts at the scene's first frame."""

PREFIX = "mirewort: "  # the markers this add-on owns


def fps(scene):
    return scene.render.fps / scene.render.fps_base


def showtime(scene, frame, subframe=0.0):
    """The show's time at a frame of the scene, in seconds (never before 0)."""
    return max(0.0, (frame + subframe - scene.frame_start) / fps(scene))


def sceneframe(scene, seconds):
    """The scene's frame at a time of the show."""
    return scene.frame_start + seconds * fps(scene)


def scenelength(scene):
    """The scene's frame range in seconds, its last frame's start: what the show's length measures."""
    return (scene.frame_end - scene.frame_start) / fps(scene)


def cardname(card):
    stem = card.image.rsplit("/", 1)[-1]
    return PREFIX + stem + (" ends" if card.change == "ends" else "")


def placecards(scene, facts):
    """The cards' times as timeline markers, in place of the ones placed before."""
    for m in [m for m in scene.timeline_markers if m.name.startswith(PREFIX)]:
        scene.timeline_markers.remove(m)
    for card in facts.cards if facts else []:
        if card.time is not None:
            scene.timeline_markers.new(cardname(card), frame=round(sceneframe(scene, card.time)))

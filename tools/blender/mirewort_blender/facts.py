"""The show's facts, as `mirewort-info --json` gives them for a production (its "show" key): frame rate,
frames, length, when each card comes, the object texture table, images and each object's materials."""
import json
from dataclasses import dataclass, field

from . import programs


@dataclass
class Card:
    image: str          # "gfx/n.tga"
    change: str         # "ends" (the title) or "starts"
    time: float = None  # seconds into the show; None: the track never reaches it
    frame: int = None


@dataclass
class Row:
    image: str
    blend: bool


@dataclass
class Facts:
    fps: int
    firstframe: int
    lastframe: int
    length: float
    cards: list
    rows: dict           # object name: its texture table row
    images: list         # the image of each pool slot
    objects: dict        # object name: its top-level materials
    profile: dict = field(default_factory=dict)  # the drawing profile, when the production has one

    def comes(self, card):
        """Whether a card comes before the show ends."""
        return card.frame is not None and card.frame < self.lastframe


def slash(path):
    return path.replace("\\", "/")


def parse(text):
    """The facts from the "show" object's JSON text (as kept in the .blend); None for none."""
    if not text:
        return None
    s = json.loads(text)
    return Facts(
        fps=s["fps"], firstframe=s["firstframe"], lastframe=s["lastframe"], length=s["length"],
        cards=[Card(slash(c["image"]), c["change"], c["time"], c["frame"]) for c in s["cards"]],
        rows={r["name"]: Row(slash(r["image"] or ""), r["blend"]) for r in s["texturetable"]},
        images=[slash(i) for i in s["images"]],
        objects={o["name"]: o["materials"] for o in s["objects"]},
        profile=s.get("profile") or {})


def read(production):
    """The "show" object of a production as JSON text, from mirewort-info."""
    ran = programs.run("mirewort-info", "--json", "-", production)
    if ran.status != 0:
        raise programs.Failure(ran.lastline())
    show = json.loads(ran.out).get("show")
    if show is None:
        raise programs.Failure("mirewort-info gives no show facts for " + production)
    return json.dumps(show)

"""The show's facts, as `mirewort-info --json` gives them for a production: its "show" key (frame rate,
frames, length, when each card comes, the object texture table, images, each object's materials), the
drawing profile and each material's image."""
import json
from dataclasses import dataclass


@dataclass
class Card:
    image: str          # "gfx/n.tga"
    change: str         # "ends" (the title) or "starts"
    time: float = None  # seconds into the show; None: the soundtrack never reaches it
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
    objects: dict        # object name: its top-level materials
    images: list         # each top-level material's image, or None
    profile: dict        # material index (as text): its line of the drawing profile; None without one

    def comes(self, card):
        """Whether a card comes before the show ends."""
        return card.frame is not None and card.frame < self.lastframe


def slash(path):
    return path.replace("\\", "/")


def kept(document):
    """What of mirewort-info's document on a production is kept in the .blend, as JSON text: its "show"
    object with the profile and each material's image; empty when it has no show."""
    doc = json.loads(document)
    show = doc.get("show")
    if show is None:
        return ""
    slots = show["images"]
    show["materialimages"] = [slots[m["texture"]] if m["texture"] is not None and m["texture"] < len(slots) else None
                              for m in doc["materials"]]
    show["profile"] = doc.get("profile")
    return json.dumps(show)


def parse(text):
    """The facts from the text kept in the .blend; None for none."""
    if not text:
        return None
    s = json.loads(text)
    profile = s["profile"]
    return Facts(
        fps=s["fps"], firstframe=s["firstframe"], lastframe=s["lastframe"], length=s["length"],
        cards=[Card(slash(c["image"]), c["change"], c["time"], c["frame"]) for c in s["cards"]],
        rows={r["name"]: Row(slash(r["image"] or ""), r["blend"]) for r in s["texturetable"]},
        objects={o["name"]: o["materials"] for o in s["objects"]},
        images=[slash(i) if i else None for i in s["materialimages"]],
        profile={m["material"]: m for m in profile["materials"]} if profile else None)

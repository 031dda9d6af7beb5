#!/usr/bin/env python3
"""Draws the application's images as small SVG files in resources/images.

Every image name the colour schemes use (app/core/ColorScheme.h) gets a simple pictogram: a shape chosen by
the name's family and a short mark. Names with "_white" are drawn in white for the light scheme's dark bars,
names ending in "@2x" are rendered at twice the size by the application. Run it again after adding names.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "app", "core", "ColorScheme.h")
OUT = os.path.join(ROOT, "resources", "images")

GREY = "#9A9A9A"
BLUE = "#25A0DA"
WHITE = "#FFFFFF"
GREEN = "#2EAE4F"
RED = "#E5322D"
YELLOW = "#F2B705"
PURPLE = "#8E6AD8"
DARK = "#4A4A4A"

# The dial pad's and the in-call panel's pictures: their "_white" variants sit on the light scheme's white
# buttons, so they are drawn dark.
ON_LIGHT_BUTTONS = {f"digit{d}" for d in "0123456789"} | {
    "digitStar", "digitHash", "backspace", "speaker", "hold1", "resume1", "bxfer", "attxfer", "conference",
    "keypad", "mute_on", "mute_off", "divertvoicemail"}

HANDSET = ("M7 3h3l1.5 4-2 1.5a11 11 0 0 0 6 6l1.5-2 4 1.5v3a2 2 0 0 1-2 2A17 17 0 0 1 5 5a2 2 0 0 1 2-2z")


def names():
    text = open(HEADER).read()
    found = []
    for dark, light in re.findall(r'X\(m_img\w+, (?:true|false), "([^"]+)", "([^"]*)"\)', text):
        found.append(dark)
        if light:
            found.append(light)
        elif dark.endswith("@2x"):
            found.append(dark[:-3] + "_white@2x")
        else:
            found.append(dark + "_white")
    found += re.findall(r'X\(m_img\w+, (?:true|false), "([^"]+)"\)', text)
    return sorted(set(found))


def colour_for(name):
    low = name.lower()
    if low.endswith("_white") and name[:-6] in ON_LIGHT_BUTTONS:
        return DARK
    if "_white" in low or low.endswith("white"):
        return WHITE
    for key, colour in (("green", GREEN), ("red", RED), ("yellow", YELLOW), ("blue", BLUE), ("grey", GREY),
                        ("gray", GREY), ("available", GREEN), ("connected", GREEN), ("dnd", RED),
                        ("away", YELLOW), ("missed", RED), ("abandoned", RED), ("reject", RED),
                        ("call_end", RED), ("custom", PURPLE), ("disconected", GREY), ("disconnected", GREY),
                        ("outofoffice", PURPLE)):
        if key in low:
            return colour
    return BLUE if low.startswith("tb_") else GREY


def mark_for(base):
    base = re.sub(r"_white$", "", base)
    if base.startswith("digit"):
        d = base[5:]
        return {"Star": "*", "Hash": "#"}.get(d, d)
    words = re.split(r"[_\d]+|(?<=[a-z])(?=[A-Z])", base.replace("tb_", ""))
    words = [w for w in words if w and w.lower() not in ("white", "bar", "blue", "green", "grey", "gray", "red",
                                                         "yellow", "x", "on", "off")]
    if not words:
        return "?"
    return words[0][0].upper() + (words[1][0].lower() if len(words) > 1 else "")


def body(name):
    base = name[:-3] if name.endswith("@2x") else name
    low = base.lower()
    c = colour_for(base)
    if "call" in low and "conference" not in low and "history" not in low and "queue" not in low:
        return f'<path d="{HANDSET}" fill="{c}"/>'
    if "call_history" in low:
        arrow = {"outgoing": "M14 4h6v6M20 4l-7 7", "incoming": "M20 4l-7 7M13 5v6h6",
                 "missed": "M4 8l5 5 4-4 7 7"}
        kind = next((k for k in arrow if k in low), "outgoing")
        return (f'<path d="{HANDSET}" fill="{c}" transform="translate(-2 4) scale(.8)"/>'
                f'<path d="{arrow[kind]}" stroke="{c}" stroke-width="2" fill="none" stroke-linecap="round"/>')
    if low.startswith("puppet_") or "24x24" in low or low in ("available", "away"):
        return (f'<circle cx="12" cy="8" r="4.5" fill="{c}"/>'
                f'<path d="M3.5 21a8.5 7 0 0 1 17 0z" fill="{c}"/>')
    if low.startswith("arrow_"):
        d = "M6 15l6-6 6 6" if low.endswith("up") else "M6 9l6 6 6-6"
        return f'<path d="{d}" stroke="{c}" stroke-width="2.5" fill="none" stroke-linecap="round"/>'
    if low.startswith("mute"):
        cross = '' if low.endswith("off") else f'<path d="M4 4l16 16" stroke="{RED}" stroke-width="2"/>'
        return (f'<rect x="9" y="3" width="6" height="11" rx="3" fill="{c}"/>'
                f'<path d="M6 11a6 6 0 0 0 12 0M12 17v4" stroke="{c}" stroke-width="2" fill="none"/>' + cross)
    if low.startswith("speaker"):
        return (f'<path d="M4 9h4l5-4v14l-5-4H4z" fill="{c}"/>'
                f'<path d="M16 8a5 5 0 0 1 0 8M18.5 5.5a8.5 8.5 0 0 1 0 13" stroke="{c}" stroke-width="2" fill="none"/>')
    if low.startswith("garbage"):
        return (f'<path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13" stroke="{c}" stroke-width="2" fill="none" '
                f'stroke-linejoin="round"/>')
    if low.startswith("recording") or low.endswith("record"):
        return f'<circle cx="12" cy="12" r="7" fill="{c if "red" not in low else RED}"/>'
    if low.startswith("finger"):
        return ('<path d="M8 2.5a1.5 1.5 0 0 1 3 0V9h1V7.5a1.5 1.5 0 0 1 3 0V9h1a1.5 1.5 0 0 1 3 0v6a6 6 0 0 1-6 6h-1'
                'a6 6 0 0 1-5-3l-3-5a1.5 1.5 0 0 1 2.5-1.5L8 13z" fill="#FFFFFF" stroke="#000000"/>')
    mark = mark_for(base)
    if low.startswith("tb_"):
        shape = f'<rect x="2.5" y="2.5" width="19" height="19" rx="4" fill="none" stroke="{c}" stroke-width="1.8"/>'
    else:
        shape = f'<circle cx="12" cy="12" r="10" fill="none" stroke="{c}" stroke-width="1.8"/>'

    size = 11 if len(mark) == 1 else 9
    return (shape + f'<text x="12" y="{12 + size * 0.36:.1f}" font-family="DejaVu Sans, sans-serif" '
            f'font-size="{size}" font-weight="bold" text-anchor="middle" fill="{c}">{mark}</text>')


def svg(name):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
            + body(name) + "</svg>\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    all_names = names()
    for name in all_names:
        with open(os.path.join(OUT, name + ".svg"), "w") as f:
            f.write(svg(name))
    print(f"{len(all_names)} images in {os.path.relpath(OUT, ROOT)}", file=sys.stderr)


# The tab lists' pictures: their "_white" variants sit on the light scheme's white lists and bars, so they are
# drawn dark as well ("@2x" names included).
ON_LIGHT_BUTTONS |= {"resume2", "pause2", "VoicemailGreetings", "Download", "PlayOnPhone2", "garbage", "add",
                     "dealingWith", "dealtWith", "AbandonedQueueCall", "Refresh", "call_history_incoming_call",
                     "call_history_outgoing_call", "call_history_missed_call", "tb_conference", "edit"}
_colour_for_plain = colour_for


def colour_for(name):  # noqa: F811
    if name.endswith("_white@2x") and name[:-9] in ON_LIGHT_BUTTONS:
        return DARK
    return _colour_for_plain(name)



# The in-call panel's and the toolbar's pictures, drawn as pictograms rather than letters. Each takes its
# colour from the rules above, so the "_white" forms follow the same scheme rules.
def _stroke(c, w=2):
    return f'stroke="{c}" stroke-width="{w}" fill="none" stroke-linecap="round" stroke-linejoin="round"'


def _person(c, x=12, y=8, r=4.5, s=1.0):
    return (f'<circle cx="{x}" cy="{y}" r="{r * s:.2f}" fill="{c}"/>'
            f'<path d="M{x - 8.5 * s:.2f} {y + 13 * s:.2f}a{8.5 * s:.2f} 7 0 0 1 {17 * s:.2f} 0z" fill="{c}"/>')


def _dots(c, cols, rows, x0, y0, step, r):
    return "".join(f'<circle cx="{x0 + i * step}" cy="{y0 + j * step}" r="{r}" fill="{c}"/>'
                   for j in range(rows) for i in range(cols))


def _handset(c, scale=1.0, dx=0, dy=0):
    return f'<path d="{HANDSET}" fill="{c}" transform="translate({dx} {dy}) scale({scale})"/>'


def _gear(c):
    teeth = "".join(f'<rect x="10.5" y="1.5" width="3" height="5" rx="1" fill="{c}" transform="rotate({a} 12 12)"/>'
                    for a in range(0, 360, 45))
    return teeth + f'<circle cx="12" cy="12" r="6.5" fill="none" stroke="{c}" stroke-width="3"/>'


def _tape(c):
    return (f'<circle cx="6.5" cy="12" r="3.5" {_stroke(c)}/><circle cx="17.5" cy="12" r="3.5" {_stroke(c)}/>'
            f'<path d="M6.5 15.5h11" {_stroke(c)}/>')


ICONS = {
    "hold1": lambda c: f'<rect x="6" y="5" width="4" height="14" rx="1" fill="{c}"/>'
                       f'<rect x="14" y="5" width="4" height="14" rx="1" fill="{c}"/>',
    "resume1": lambda c: f'<path d="M7 4.5v15l12-7.5z" fill="{c}"/>',
    "bxfer": lambda c: _handset(c, .75, 0, 5) + f'<path d="M12 6h9M17.5 2.5L21 6l-3.5 3.5" {_stroke(c)}/>',
    "attxfer": lambda c: _handset(c, .75, 0, 5) + _person(c, 18, 4.5, 2.8, .55)
                         + f'<path d="M11 10.5h5" {_stroke(c)}/>',
    "conference": lambda c: _person(c, 6.5, 9, 3, .6) + _person(c, 17.5, 9, 3, .6) + _person(c, 12, 7, 4, .8),
    "keypad": lambda c: _dots(c, 3, 4, 6, 3, 6, 1.8),
    "divertvoicemail": _tape,
    "tb_voicemail": _tape,
    "tb_keypad": lambda c: _dots(c, 3, 4, 6, 3, 6, 1.8),
    "tb_presence": lambda c: _person(c, 11, 7.5, 4.5, .95)
                             + f'<circle cx="18.5" cy="17.5" r="3.5" fill="{GREEN}" stroke="{c}" stroke-width="1"/>',
    "tb_contacts": lambda c: f'<rect x="4" y="2.5" width="16" height="19" rx="2" {_stroke(c, 1.8)}/>'
                             f'<circle cx="12" cy="9.5" r="3" fill="{c}"/>'
                             f'<path d="M7 18a5 4 0 0 1 10 0z" fill="{c}"/>',
    "tb_recents": lambda c: f'<circle cx="12" cy="12" r="9" {_stroke(c)}/><path d="M12 6.5V12l4 2.5" {_stroke(c)}/>',
    "tb_chat": lambda c: f'<path d="M4 4.5h16a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H10l-5 4v-4H4'
                         f'a1.5 1.5 0 0 1-1.5-1.5V6A1.5 1.5 0 0 1 4 4.5z" fill="{c}"/>',
    "quicklink": lambda c: f'<rect x="2.5" y="7" width="13" height="10" rx="2" fill="{c}"/>'
                           f'<path d="M16.5 11l5-3.5v9l-5-3.5z" fill="{c}"/>',
    "tb_conference": lambda c: _person(c, 6.5, 9, 3, .6) + _person(c, 17.5, 9, 3, .6) + _person(c, 12, 7, 4, .8),
    "tb_switchboard": lambda c: "".join(f'<rect x="{x}" y="{y}" width="8" height="8" rx="1.5" {_stroke(c, 1.8)}/>'
                                        for x in (3, 13) for y in (3, 13))
                                + f'<circle cx="17" cy="17" r="2" fill="{c}"/>',
    "tb_fwrules": lambda c: f'<path d="M4 19v-5a5 5 0 0 1 5-5h11M15.5 4.5L20 9l-4.5 4.5" {_stroke(c, 2.2)}/>',
    "tb_settings": _gear,
}
_body_plain = body


def body(name):  # noqa: F811
    base = name[:-3] if name.endswith("@2x") else name
    key = re.sub(r"_white$", "", base)
    key = re.sub(r"_blue$", "", key)
    if key in ICONS:
        return ICONS[key](colour_for(base))
    return _body_plain(name)



# Pictures whose "_white" form the light scheme puts on light bars (the display's icon row, the tab lists' and
# the switchboard's bars, the chat window): drawn in a mid tone that shows on light and dark backgrounds alike.
MID = "#6E6E6E"
ON_BOTH = {"tb_keypad", "tb_chat", "tb_recents", "tb_settings", "mwiwhite", "Q_White", "Advanced", "ComposeChat",
           "webmeeting", "call", "groupchat"}
_colour_for_schemes = colour_for


def colour_for(name):  # noqa: F811
    plain = name[:-3] if name.endswith("@2x") else name
    if plain.endswith("_white") and plain[:-6] in ON_BOTH:
        return BLUE if plain.startswith("tb_") else MID
    return _colour_for_schemes(name)


if __name__ == "__main__":
    main()

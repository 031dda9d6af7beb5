#!/usr/bin/env python3
"""Draws the application's images as small SVG files in resources/images.

Every image name the colour schemes use (app/core/ColorScheme.h) gets a pictogram of its meaning, drawn on a
24 x 24 grid in one colour. The colour follows the scheme the name belongs to: plain names sit on the dark
scheme's backgrounds (a grey, and hues, dark enough to keep 3:1 on the light lists that show some of them too),
"_white" names are the light scheme's and are drawn dark where they sit on white
buttons and lists, in a mid tone where the same bar can be dark or light, and white on dark bars. Names ending
in "@2x" are rendered at twice the size by the application. A person's status picture also gets a "_pale"
form in light tints, for the dark and coloured grounds its deep tones do not show on. Only the dial pad's
digits are letters; a name without a pictogram stops the script, so that no picture ever falls back to a
letter. Run it again after adding names; --check compares the files with what it would write.
"""
import math
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "app", "core", "ColorScheme.h")
OUT = os.path.join(ROOT, "resources", "images")

GREY = "#858585"
BLUE = "#1D86B8"
WHITE = "#FFFFFF"
GREEN = "#22963F"
RED = "#E5322D"
YELLOW = "#A97900"
PURPLE = "#8E6AD8"
DARK = "#4A4A4A"
MID = "#6E6E6E"
# The dial pad's digits are letters: on the dark scheme's grey keys they are drawn as light as its text.
DIGIT_ON_DARK = "#DADADA"
# Contact kinds and the anonymous caller stand where a person's photo would: a disc with a white pictogram,
# the same in both schemes, so that it shows on dark and light lists, the search pop-up and the display alike.
AVATAR = "#7A7A7A"

# "_white" forms that sit on the light scheme's white buttons and lists (dial pad, in-call panel, tab lists,
# conference rows): drawn dark.
ON_LIGHT = {f"digit{d}" for d in "0123456789"} | {
    "digitStar", "digitHash", "backspace", "add_contact", "speaker", "hold1", "resume1", "bxfer", "attxfer",
    "conference", "keypad", "mute_on", "mute_off", "divertvoicemail", "resume2", "pause2", "VoicemailGreetings",
    "Download", "PlayOnPhone2", "garbage", "add", "dealingWith", "dealtWith", "AbandonedQueueCall", "Refresh",
    "call_history_incoming_call", "call_history_outgoing_call", "call_history_missed_call", "tb_conference",
    "edit", "addcontact", "meeting", "AudioConference", "VideoConference", "email", "arrow_up", "arrow_dn"}

# "_white" forms of pictures whose colour is their meaning (a missed call is red): a darker tone of it that
# reads on the light scheme's white rows.
ON_LIGHT_COLOURED = {"call_history_missed_call": "#D42A25"}

# "_white" forms on bars that are dark or light depending on the display's background: a mid tone that shows
# on both (the toolbar's own pictures keep the accent).
ON_BOTH = {"tb_keypad", "tb_chat", "tb_recents", "tb_settings", "mwiwhite", "Q_White", "Advanced", "ComposeChat",
           "webmeeting", "call", "groupchat"}

# Colours that a name's words ask for, first match wins.
WORD_COLOURS = (("green", GREEN), ("red", RED), ("yellow", YELLOW), ("blue", BLUE), ("grey", GREY),
                ("gray", GREY), ("available", GREEN), ("disconected", GREY), ("disconnected", GREY),
                ("connected", GREEN), ("dnd", RED), ("away", YELLOW), ("missed", RED), ("abandoned", RED),
                ("reject", RED), ("call_end", RED), ("custom", PURPLE), ("outofoffice", PURPLE))

# A status's colour: in a call is red like do not disturb (neither takes a call now), and told from it by its
# shape.
STATUS_COLOURS = (("disconected", GREY), ("disconnected", GREY), ("connected", RED), ("available", GREEN),
                  ("away", YELLOW), ("dnd", RED), ("custom", PURPLE), ("outofoffice", PURPLE))

# No one tone of a status keeps 3:1 on white, on the light scheme's grey selection (#D0D0D0), on near-black
# rows and on the blue selections alike, so every status picture comes in two forms. The plain name takes deep
# tones for light grounds, 3:1 and more on #D0D0D0 also on the smoothed edges of the switchboard grid's
# 14-point pictures; the "_pale" form takes light tints of the same hues for dark rows, the blue selections
# (#196D94, #00658C) and a photo, 3.5:1 and more on the lighter blue. The views pick the form by the ground.
# A call's state in the switchboard's list of calls has the same two forms (its plain form keeps its tone,
# 3:1 on the light scheme's white rows).
STATUS_TONES = {GREEN: "#156B2B", YELLOW: "#7A5700", PURPLE: "#6440B8", RED: "#C42520", GREY: "#5E5E5E"}
PALE_TONES = {GREEN: "#93E5A4", YELLOW: "#F2CF72", PURPLE: "#DCCBFF", RED: "#FFBFBA", GREY: "#D4D4D4"}
PALE = "_pale"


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
    found += [pale_name(name) for name in found if two_forms(name)]
    return sorted(set(found))


def pale_name(name):
    """A picture's form for dark and coloured grounds: "_pale" before any "@2x"."""
    if PALE in name:
        return name
    return name[:-3] + PALE + "@2x" if name.endswith("@2x") else name + PALE


def hue(plain):
    """The colour a status or a call's state stands for, before its form's tone."""
    low = plain.lower()
    words = STATUS_COLOURS if status_picture(plain) else WORD_COLOURS
    return next((colour for word, colour in words if word in low), GREY)


def colour_for(plain):
    """plain: the name without "@2x"."""
    low = plain.lower()
    if plain.endswith(PALE):
        return PALE_TONES[hue(plain[:-len(PALE)])]
    if low.startswith("digit") and not plain.endswith("_white"):
        return DIGIT_ON_DARK
    if plain.endswith("_white"):
        if plain[:-6] in ON_LIGHT_COLOURED:
            return ON_LIGHT_COLOURED[plain[:-6]]
        if plain[:-6] in ON_LIGHT:
            return DARK
        if plain[:-6] in ON_BOTH:
            return BLUE if plain.startswith("tb_") else MID
    if "_white" in low or low.endswith("white"):
        return WHITE
    if status_picture(plain):
        return STATUS_TONES[hue(plain)]
    return next((colour for word, colour in WORD_COLOURS if word in low), BLUE if low.startswith("tb_") else GREY)


def status_picture(name):
    """A person's status in the lists and the status pop-up, the same in both schemes."""
    low = name.lower()
    return "24x24" in low or low.startswith("puppet_")


def two_forms(name):
    """A picture whose hue carries its meaning on both schemes' rows and on the blue selections: a person's
    status, a call's state in the switchboard's list of calls."""
    return status_picture(name) or name.lower().startswith("activecall")


# Building blocks on the 24 x 24 grid.
HANDSET = "M7 3h3l1.5 4-2 1.5a11 11 0 0 0 6 6l1.5-2 4 1.5v3a2 2 0 0 1-2 2A17 17 0 0 1 5 5a2 2 0 0 1 2-2z"
BUBBLE = ("M4 4.5h16a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H10l-5 4v-4H4a1.5 1.5 0 0 1-1.5-1.5V6"
          "A1.5 1.5 0 0 1 4 4.5z")


def _stroke(c, w=2):
    return f'stroke="{c}" stroke-width="{w}" fill="none" stroke-linecap="round" stroke-linejoin="round"'


def _person(c, x=12, y=8, r=4.5, s=1.0):
    return (f'<circle cx="{x}" cy="{y}" r="{r * s:.2f}" fill="{c}"/>'
            f'<path d="M{x - 8.5 * s:.2f} {y + 13 * s:.2f}a{8.5 * s:.2f} 7 0 0 1 {17 * s:.2f} 0z" fill="{c}"/>')


def _person_at(c, x, y, s):
    """A head-and-shoulders figure whose head centre is (x, y), s times the full figure's size."""
    return (f'<circle cx="{x}" cy="{y}" r="{4.5 * s:.2f}" fill="{c}"/>'
            f'<path d="M{x - 8.5 * s:.2f} {y + 13 * s:.2f}a{8.5 * s:.2f} {7 * s:.2f} 0 0 1 {17 * s:.2f} 0z" '
            f'fill="{c}"/>')


def _dots(c, cols, rows, x0, y0, step, r):
    return "".join(f'<circle cx="{x0 + i * step}" cy="{y0 + j * step}" r="{r}" fill="{c}"/>'
                   for j in range(rows) for i in range(cols))


def _handset(c, scale=1.0, dx=0, dy=0):
    return f'<path d="{HANDSET}" fill="{c}" transform="translate({dx} {dy}) scale({scale})"/>'


def _small_handset(c):
    """The handset in the lower left two thirds, leaving the upper right corner for a mark."""
    return _handset(c, .75, 0, 5)


def _gear(c):
    teeth = "".join(f'<rect x="10.5" y="1.5" width="3" height="5" rx="1" fill="{c}" transform="rotate({a} 12 12)"/>'
                    for a in range(0, 360, 45))
    return teeth + f'<circle cx="12" cy="12" r="6.5" fill="none" stroke="{c}" stroke-width="3"/>'


def _tape(c):
    return (f'<circle cx="6.5" cy="12" r="3.5" {_stroke(c)}/><circle cx="17.5" cy="12" r="3.5" {_stroke(c)}/>'
            f'<path d="M6.5 15.5h11" {_stroke(c)}/>')


def _plus(c, x, y, half, w=2.2):
    return f'<path d="M{x} {y - half}v{2 * half}M{x - half} {y}h{2 * half}" {_stroke(c, w)}/>'


def _queue(c):
    """Calls lined up: three bars and the arrow to the next."""
    return f'<path d="M3 6h10M3 12h10M3 18h10" {_stroke(c, 2.4)}/><path d="M17 7.5l4.5 4.5-4.5 4.5" {_stroke(c, 2.2)}/>'


def _persons(c):
    return _person_at(c, 7.5, 8.5, .62) + _person_at(c, 15.5, 7, .8)


def _marked_person(c):
    """The person drawn smaller in the lower left, leaving the upper right for a status's mark."""
    return _person_at(c, 7.8, 10.2, .82)


def _star(x, y, outer, inner):
    """A five-pointed star centred on (x, y), one point up."""
    points = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = math.radians(-90 + 36 * i)
        points.append(f"{x + r * math.cos(a):.2f} {y + r * math.sin(a):.2f}")
    return "M" + "L".join(points) + "z"


def _crescent(x, y, r, cx, cy, cr):
    """The disc at (x, y) with radius r less the disc at (cx, cy) with radius cr: a crescent."""
    d = math.hypot(cx - x, cy - y)
    along = (d * d + r * r - cr * cr) / (2 * d)
    half = math.sqrt(r * r - along * along)
    ux, uy = (cx - x) / d, (cy - y) / d
    mx, my = x + along * ux, y + along * uy
    p1 = (mx - half * uy, my + half * ux)
    p2 = (mx + half * uy, my - half * ux)
    return (f"M{p1[0]:.2f} {p1[1]:.2f}A{r} {r} 0 1 1 {p2[0]:.2f} {p2[1]:.2f}"
            f"A{cr} {cr} 0 0 0 {p1[0]:.2f} {p1[1]:.2f}z")


def _avatar(draw):
    def picture(_c):
        # r 10 keeps the disc whole in the lists' 20-point rows
        return (f'<circle cx="12" cy="12" r="10" fill="{AVATAR}"/>'
                f'<g transform="translate(4.8 4.8) scale(.6)">{draw(WHITE)}</g>')
    return picture


def _logo(c):
    # the application's mark: the handset in a rounded square
    return (f'<rect x="2" y="2" width="20" height="20" rx="5" {_stroke(c, 1.8)}/>'
            + _handset(c, .62, 4.6, 4.6))


ICONS = {
    # the in-call panel and the dial pad
    "hold1": lambda c: f'<rect x="6" y="5" width="4" height="14" rx="1" fill="{c}"/>'
                       f'<rect x="14" y="5" width="4" height="14" rx="1" fill="{c}"/>',
    "resume1": lambda c: f'<path d="M7 4.5v15l12-7.5z" fill="{c}"/>',
    "bxfer": lambda c: _small_handset(c) + f'<path d="M12 6h9M17.5 2.5L21 6l-3.5 3.5" {_stroke(c)}/>',
    "attxfer": lambda c: _small_handset(c) + _person(c, 18, 4.5, 2.8, .55) + f'<path d="M11 10.5h5" {_stroke(c)}/>',
    "conference": lambda c: _person(c, 6.5, 9, 3, .6) + _person(c, 17.5, 9, 3, .6) + _person(c, 12, 7, 4, .8),
    "keypad": lambda c: _dots(c, 3, 4, 6, 3, 6, 1.8),
    "divertvoicemail": _tape,
    "backspace": lambda c: f'<path d="M8.5 5H19.5A1.5 1.5 0 0 1 21 6.5v11a1.5 1.5 0 0 1-1.5 1.5H8.5L2.5 12z" '
                           f'{_stroke(c, 1.8)}/><path d="M11.5 9l6 6M17.5 9l-6 6" {_stroke(c, 2)}/>',
    "add_contact": lambda c: _person(c, 9, 8, 4.5, .8) + _plus(c, 19, 6.5, 3.5),
    "AutoAnswer": lambda c: _small_handset(c) + f'<path d="M18.5 1.5l-4.5 6.5h3.5l-2 5.5 5.5-7.5h-3.5z" '
                                                f'fill="{c}"/>',
    # the display's icon row and the toolbar
    "tb_voicemail": _tape,
    "mwi": _tape,
    "tb_keypad": lambda c: _dots(c, 3, 4, 6, 3, 6, 1.8),
    "tb_presence": lambda c: _person(c, 11, 7.5, 4.5, .95)
                             + f'<circle cx="18.5" cy="17.5" r="3.5" fill="{GREEN}" stroke="{c}" stroke-width="1"/>',
    "tb_contacts": lambda c: f'<rect x="4" y="2.5" width="16" height="19" rx="2" {_stroke(c, 1.8)}/>'
                             f'<circle cx="12" cy="9.5" r="3" fill="{c}"/>'
                             f'<path d="M7 18a5 4 0 0 1 10 0z" fill="{c}"/>',
    "tb_recents": lambda c: f'<circle cx="12" cy="12" r="9" {_stroke(c)}/><path d="M12 6.5V12l4 2.5" {_stroke(c)}/>',
    "tb_chat": lambda c: f'<path d="{BUBBLE}" fill="{c}"/>',
    "quicklink": lambda c: f'<rect x="2.5" y="7" width="13" height="10" rx="2" fill="{c}"/>'
                           f'<path d="M16.5 11l5-3.5v9l-5-3.5z" fill="{c}"/>',
    "tb_conference": lambda c: _person(c, 6.5, 9, 3, .6) + _person(c, 17.5, 9, 3, .6) + _person(c, 12, 7, 4, .8),
    "tb_switchboard": lambda c: "".join(f'<rect x="{x}" y="{y}" width="8" height="8" rx="1.5" {_stroke(c, 1.8)}/>'
                                        for x in (3, 13) for y in (3, 13))
                                + f'<circle cx="17" cy="17" r="2" fill="{c}"/>',
    "tb_fwrules": lambda c: f'<path d="M4 19v-5a5 5 0 0 1 5-5h11M15.5 4.5L20 9l-4.5 4.5" {_stroke(c, 2.2)}/>',
    "tb_settings": _gear,
    "tb_queuecalls": _queue,
    "Q": _queue,
    "tb_recordings": lambda c: f'<circle cx="12" cy="12" r="9" {_stroke(c)}/><circle cx="12" cy="12" r="4.5" '
                               f'fill="{c}"/>',
    "logo": _logo,
    "inoffice": lambda c: f'<path d="M5 21V4.5A1.5 1.5 0 0 1 6.5 3h11A1.5 1.5 0 0 1 19 4.5V21M3 21h18" '
                          f'{_stroke(c, 1.8)}/>' + _dots(c, 2, 3, 9.5, 7, 5, 1.3)
                          + f'<path d="M10.5 21v-3.5h3V21" {_stroke(c, 1.6)}/>',
    "outofoffice": lambda c: f'<path d="M12 3.5H6A1.5 1.5 0 0 0 4.5 5v14A1.5 1.5 0 0 0 6 20.5h6" '
                             f'{_stroke(c, 1.8)}/><path d="M9.5 12h11M17 8.5l3.5 3.5-3.5 3.5" {_stroke(c, 2.2)}/>',
    # calls and their states
    "call": lambda c: f'<path d="{HANDSET}" fill="{c}"/>',
    "tb_activecalls": lambda c: f'<path d="{HANDSET}" fill="{c}"/>',
    "ActiveCall": lambda c: f'<path d="{HANDSET}" fill="{c}"/>',
    "reject_call": lambda c: f'<path d="{HANDSET}" fill="{c}"/>',
    "call_end": lambda c: f'<path d="{HANDSET}" fill="{c}"/>',
    "queueconnectedcall": lambda c: _small_handset(c) + f'<path d="M13 3.5h8M13 7.5h8M13 11.5h5" {_stroke(c, 2)}/>',
    "queuewaitingcall": lambda c: _small_handset(c) + f'<circle cx="17.5" cy="6.5" r="5" {_stroke(c, 1.8)}/>'
                                                      f'<path d="M17.5 4v2.5l1.8 1.3" {_stroke(c, 1.6)}/>',
    "AbandonedQueueCall": lambda c: _small_handset(c) + f'<path d="M14.5 3l6 6M20.5 3l-6 6" {_stroke(c, 2.2)}/>',
    "dealtWith": lambda c: f'<path d="M4.5 12.5l5 5L19.5 7" {_stroke(c, 2.6)}/>',
    "dealingWith": lambda c: f'<path d="M6.5 3h11M6.5 21h11" {_stroke(c, 2)}/>'
                             f'<path d="M8 3.5c0 5 8 5.5 8 8.5s-8 3.5-8 8.5M16 3.5c0 5-8 5.5-8 8.5s8 3.5 8 8.5" '
                             f'{_stroke(c, 1.8)}/><path d="M9.5 19.5h5l-2.5-3z" fill="{c}"/>',
    "PlayOnPhone2": lambda c: _small_handset(c) + f'<path d="M14.5 2v9l7-4.5z" fill="{c}"/>',
    "music": lambda c: f'<path d="M9 17.5V5.5l11-2.5v12" {_stroke(c, 2)}/>'
                       f'<circle cx="6.5" cy="17.5" r="3" fill="{c}"/><circle cx="17.5" cy="15" r="3" fill="{c}"/>',
    "group1": _persons,
    "anonymous": lambda c: f'<path d="M7 10.5L8.8 4.2A1 1 0 0 1 10 3.5l2 .8 2-.8a1 1 0 0 1 1.2.7L17 10.5z" fill="{c}"/>'
                           f'<path d="M3 11h18" {_stroke(c, 2)}/>'
                           f'<circle cx="7.8" cy="16.5" r="3" {_stroke(c, 1.8)}/>'
                           f'<circle cx="16.2" cy="16.5" r="3" {_stroke(c, 1.8)}/>'
                           f'<path d="M10.8 16h2.4" {_stroke(c, 1.6)}/>',
    "fax": lambda c: f'<path d="M7 9.5V3.5h8l2 2v4" {_stroke(c, 1.8)}/>'
                     f'<rect x="2.5" y="9.5" width="19" height="10.5" rx="2" {_stroke(c, 1.8)}/>'
                     f'<path d="M6 16.5h6" {_stroke(c, 1.8)}/>' + _dots(c, 2, 2, 15.5, 13, 3, 1.1),
    # lists, tabs and chat
    "add": lambda c: _plus(c, 12, 12, 7.5, 2.6),
    "addcontact": lambda c: _person(c, 9, 8, 4.5, .8) + _plus(c, 19, 6.5, 3.5),
    "edit": lambda c: f'<path d="M4.5 19.5l1-4.5L16 4.5a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L9 18.5z" '
                      f'{_stroke(c, 1.8)}/><path d="M14 6.5l3.5 3.5" {_stroke(c, 1.8)}/>',
    "garbage": lambda c: f'<path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13" stroke="{c}" stroke-width="2" fill="none" '
                         f'stroke-linejoin="round"/>',
    "email": lambda c: f'<rect x="2.5" y="5" width="19" height="14" rx="2" {_stroke(c, 1.8)}/>'
                       f'<path d="M3.5 6.5l8.5 7 8.5-7" {_stroke(c, 1.8)}/>',
    "Download": lambda c: f'<path d="M12 3v11.5M7 10l5 5 5-5" {_stroke(c, 2.2)}/>'
                          f'<path d="M3.5 16v4h17v-4" {_stroke(c, 2)}/>',
    "Refresh": lambda c: f'<path d="M19.5 12A7.5 7.5 0 1 1 16.5 6" {_stroke(c, 2.2)}/>'
                         f'<path d="M20.5 2.5V9H14z" fill="{c}"/>',
    "resume2": lambda c: f'<path d="M7 4.5v15l12-7.5z" fill="{c}"/>',
    "pause2": lambda c: f'<rect x="6" y="5" width="4" height="14" rx="1" fill="{c}"/>'
                        f'<rect x="14" y="5" width="4" height="14" rx="1" fill="{c}"/>',
    "VoicemailGreetings": lambda c: f'<circle cx="6.5" cy="16" r="3.2" {_stroke(c)}/>'
                                    f'<circle cx="17.5" cy="16" r="3.2" {_stroke(c)}/>'
                                    f'<path d="M6.5 19.2h11" {_stroke(c)}/>'
                                    f'<path d="M8.5 6.5a5 5 0 0 1 7 0M6 3.8a8.5 8.5 0 0 1 12 0" {_stroke(c, 1.8)}/>',
    "Advanced": lambda c: f'<path d="M3 6h18M3 12h18M3 18h18" {_stroke(c, 1.8)}/>'
                          + "".join(f'<circle cx="{x}" cy="{y}" r="2.6" fill="{c}"/>'
                                    for x, y in ((8, 6), (16, 12), (10, 18))),
    "ComposeChat": lambda c: f'<path d="{BUBBLE}" {_stroke(c, 1.8)}/>' + _plus(c, 12, 10.5, 3.5, 2),
    "groupchat": lambda c: f'<path d="M8 4.5V4A1.5 1.5 0 0 1 9.5 2.5h11A1.5 1.5 0 0 1 22 4v6.5A1.5 1.5 0 0 1 20.5 12'
                           f'H20v2.5L17 12" {_stroke(c, 1.6)}/>'
                           f'<path d="M3.5 7h11A1.5 1.5 0 0 1 16 8.5v7a1.5 1.5 0 0 1-1.5 1.5H8.5L5 20.5V17H3.5'
                           f'A1.5 1.5 0 0 1 2 15.5v-7A1.5 1.5 0 0 1 3.5 7z" fill="{c}"/>',
    "Messagein": lambda c: f'<path d="{BUBBLE}" {_stroke(c, 1.8)}/>'
                           f'<path d="M15.5 6.5l-6 6M9.5 8.5v4h4" {_stroke(c, 1.8)}/>',
    "webmeeting": lambda c: f'<rect x="2.5" y="3" width="19" height="13.5" rx="1.5" {_stroke(c, 1.8)}/>'
                            f'<path d="M8 21h8M12 16.5V21" {_stroke(c, 1.8)}/>'
                            f'<circle cx="12" cy="8" r="2.3" fill="{c}"/><path d="M7.5 14a4.5 3.5 0 0 1 9 0z" '
                            f'fill="{c}"/>',
    "meeting": lambda c: f'<path d="M14 3.5h4.5A1.5 1.5 0 0 1 20 5v14a1.5 1.5 0 0 1-1.5 1.5H14" {_stroke(c, 1.8)}/>'
                         f'<path d="M3 12h11.5M10.5 7.5L15 12l-4.5 4.5" {_stroke(c, 2.2)}/>',
    "AudioConference": lambda c: f'<path d="M4.5 14v-2a7.5 7.5 0 0 1 15 0v2" {_stroke(c, 2)}/>'
                                 f'<rect x="3" y="12.5" width="4.5" height="7" rx="1.5" fill="{c}"/>'
                                 f'<rect x="16.5" y="12.5" width="4.5" height="7" rx="1.5" fill="{c}"/>'
                                 f'<path d="M18.5 19.5c0 1.5-1.5 2.5-4.5 2.5" {_stroke(c, 1.6)}/>',
    "VideoConference": lambda c: f'<rect x="2.5" y="6.5" width="13" height="11" rx="2" {_stroke(c, 1.8)}/>'
                                 f'<path d="M15.5 11l6-3.5v9l-6-3.5z" {_stroke(c, 1.8)}/>',
    # people and contact kinds
    # Every status tells itself apart by its shape, not only by a hue that a colour-blind eye or a greyscale
    # screen loses: a person with a mark of its own in the upper right, large enough to read at the
    # switchboard grid's 14 points. Available a tick, away a clock, do not disturb a no-entry disc, in a call
    # a handset, out of the office an arrow leaving, the second available kind a star, the second away kind
    # a crescent moon; offline the person alone, hollow and at full size.
    # A caller without a photo: a plain person (the incognito "anonymous" is for a hidden caller only).
    "caller": lambda c: _person(c),
    "person_available": lambda c: _marked_person(c) + f'<path d="M13.2 6.8L16.6 10.2L22 3.6" {_stroke(c, 3)}/>',
    "person_away": lambda c: _marked_person(c) + f'<circle cx="17.6" cy="6.6" r="5.2" {_stroke(c, 2.6)}/>'
                                                 f'<path d="M17.6 4.6V6.8H19.4" {_stroke(c, 2)}/>',
    # the no-entry bar is cut out of the disc: it shows the row, light or dark, under either form
    "person_dnd": lambda c: _marked_person(c) + f'<path d="M12 6.6a5.6 5.6 0 1 0 11.2 0a5.6 5.6 0 1 0-11.2 0z'
                                                f'M14.9 5.5h5.4a1.1 1.1 0 0 1 0 2.2h-5.4a1.1 1.1 0 0 1 0-2.2z" '
                                                f'fill="{c}" fill-rule="evenodd"/>',
    "person_busy": lambda c: _marked_person(c) + f'<path d="{HANDSET}" fill="{c}" stroke="{c}" stroke-width="2.4" '
                                                 f'stroke-linejoin="round" transform="translate(9.6 -0.9) scale(.58)"/>',
    "person_offline": lambda c: f'<circle cx="12" cy="7.4" r="4.6" {_stroke(c, 3)}/>'
                                f'<path d="M4.4 20.6a7.6 6.2 0 0 1 15.2 0z" {_stroke(c, 3)}/>',
    # the arrow runs above the middle of the marks' corner, where the star has its body, so that the two stay
    # apart at 14 points also in light tints on the blue selections
    "person_out": lambda c: _marked_person(c) + f'<path d="M14 5H21M17.5 1.5L21 5 17.5 8.5" {_stroke(c, 3)}/>',
    "person_one": lambda c: _marked_person(c) + f'<path d="{_star(18, 7.2, 6.2, 2.7)}" fill="{c}"/>',
    "person_two": lambda c: _marked_person(c) + f'<path d="{_crescent(18, 7, 5.2, 20.6, 4.8, 4.3)}" fill="{c}"/>',
    "ContactGreen": lambda c: _person(c, 9, 8, 4.5, .8) + _handset(c, .45, 12.5, 11.5),
    "ContactDrop": lambda c: _person(c, 9, 8, 4.5, .8) + f'<path d="M15.5 3.5l5 5M20.5 3.5l-5 5" {_stroke(c, 2.2)}/>',
    "contact_qor": lambda c: _person(c, 9, 8, 4.5, .8) + _handset(c, .45, 12.5, 11.5),
    "contact_book": lambda c: f'<path d="M5 19.5V4.5A1.5 1.5 0 0 1 6.5 3H19v15H6.5A1.5 1.5 0 0 0 5 19.5'
                              f'A1.5 1.5 0 0 0 6.5 21H19" {_stroke(c, 1.8)}/>'
                              f'<circle cx="12" cy="8.3" r="2.2" fill="{c}"/>'
                              f'<path d="M8.3 14.5a3.7 3 0 0 1 7.4 0z" fill="{c}"/>',
    "PersonalContacts": lambda c: f'<rect x="2.5" y="4.5" width="19" height="15" rx="2" {_stroke(c, 1.8)}/>'
                                  f'<circle cx="8.5" cy="10" r="2.3" fill="{c}"/>'
                                  f'<path d="M4.8 16.5a3.7 3 0 0 1 7.4 0z" fill="{c}"/>'
                                  f'<path d="M14.5 9.5h4M14.5 13.5h4" {_stroke(c, 1.6)}/>',
    "contact_mobile": lambda c: f'<rect x="6.5" y="2.5" width="11" height="19" rx="2" {_stroke(c, 1.8)}/>'
                                f'<path d="M10.5 18.5h3" {_stroke(c, 1.8)}/>',
    "contact_dr": lambda c: f'<path d="M3 8.5a9 4 0 0 1 18 0v1.5h-4.5V8h-9v2H3z" fill="{c}"/>'
                            f'<rect x="4" y="12" width="16" height="9" rx="2" {_stroke(c, 1.8)}/>'
                            + _dots(c, 3, 2, 8.5, 14.8, 3.5, 1.1),
    # misc
    "speaker": lambda c: f'<path d="M4 9h4l5-4v14l-5-4H4z" fill="{c}"/>'
                         f'<path d="M16 8a5 5 0 0 1 0 8M18.5 5.5a8.5 8.5 0 0 1 0 13" stroke="{c}" stroke-width="2" '
                         f'fill="none"/>',
    "recording": lambda c: f'<circle cx="12" cy="12" r="7" fill="{c}"/>',
    "finger": lambda c: '<path d="M8 2.5a1.5 1.5 0 0 1 3 0V9h1V7.5a1.5 1.5 0 0 1 3 0V9h1a1.5 1.5 0 0 1 3 0v6a6 6 0 0 1-6 6'
                        'h-1a6 6 0 0 1-5-3l-3-5a1.5 1.5 0 0 1 2.5-1.5L8 13z" fill="#FFFFFF" stroke="#000000"/>',
}


def _arrow(c, plain):
    d = "M6 15l6-6 6 6" if "up" in plain else "M6 9l6 6 6-6"
    return f'<path d="{d}" stroke="{c}" stroke-width="2.5" fill="none" stroke-linecap="round"/>'


def _mute(c, plain):
    cross = f'<path d="M4 4l16 16" stroke="{RED}" stroke-width="2"/>' if "_on" in plain else ""
    return (f'<rect x="9" y="3" width="6" height="11" rx="3" fill="{c}"/>'
            f'<path d="M6 11a6 6 0 0 0 12 0M12 17v4" stroke="{c}" stroke-width="2" fill="none"/>' + cross)


def _call_history(c, plain):
    arrow = {"outgoing": "M14 4h6v6M20 4l-7 7", "incoming": "M20 4l-7 7M13 5v6h6", "missed": "M4 8l5 5 4-4 7 7"}
    kind = next(k for k in arrow if k in plain)
    return (f'<path d="{HANDSET}" fill="{c}" transform="translate(-2 4) scale(.8)"/>'
            f'<path d="{arrow[kind]}" stroke="{c}" stroke-width="2" fill="none" stroke-linecap="round"/>')


def _digit(c, plain):
    # the dial pad's keys are the one place where a picture is a character
    d = plain.replace("_white", "")[5:]
    mark = {"Star": "*", "Hash": "#"}.get(d, d)
    return (f'<circle cx="12" cy="12" r="10" fill="none" stroke="{c}" stroke-width="1.8"/>'
            f'<text x="12" y="16.0" font-family="DejaVu Sans, sans-serif" font-size="11" font-weight="bold" '
            f'text-anchor="middle" fill="{c}">{mark}</text>')


# Families whose drawing depends on the rest of the name.
FAMILIES = (("digit", _digit), ("call_history", _call_history), ("arrow_", _arrow), ("mute_", _mute))


# The statuses' pictures by the words of their names, first match wins ("disconected" holds "connected").
STATUS_KEYS = (("disconected", "person_offline"), ("disconnected", "person_offline"), ("connected", "person_busy"),
               ("outofoffice", "person_out"), ("custom1", "person_one"), ("custom2", "person_two"),
               ("available", "person_available"), ("away", "person_away"), ("dnd", "person_dnd"))


def icon_key(plain):
    """The pictogram a name shows: its own name without the scheme and colour suffixes, or its family's."""
    low = plain.lower()
    if status_picture(plain):
        for word, key in STATUS_KEYS:
            if word in low:
                return key
    for prefix, key in (("activecall", "call"), ("recording", "recording"),
                        ("mwi", "mwi"), ("q_", "Q"), ("logo", "logo"), ("messagein", "Messagein")):
        if low.startswith(prefix):
            return key
    key = re.sub(r"_(white|blue|green)$", "", plain)
    return "Refresh" if key.lower() == "refresh" else key


# Drawn larger than the 24 x 24 grid for the place that shows them: the display's caller picture.
SIZES = {"anonymous": 44, "caller": 44}

AVATARS = {"contact_qor", "contact_book", "PersonalContacts", "contact_mobile", "contact_dr", "anonymous",
           "caller"}


def body(name):
    plain = name[:-3] if name.endswith("@2x") else name
    c = colour_for(plain)
    for prefix, draw in FAMILIES:
        if plain.startswith(prefix):
            return draw(c, plain)
    key = icon_key(plain)
    if key not in ICONS:
        raise SystemExit(f"no pictogram for the image {name!r}: add one to ICONS")
    if key in AVATARS:
        return _avatar(ICONS[key])(c)
    return ICONS[key](c)


def svg(name):
    size = SIZES.get(icon_key(name[:-3] if name.endswith("@2x") else name), 24)
    drawn = body(name)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 24 24">'
            + drawn + "</svg>\n")


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    all_names = names()
    for name in all_names:
        path = os.path.join(OUT, name + ".svg")
        text = svg(name)
        if check:
            if not os.path.exists(path) or open(path).read() != text:
                stale.append(name)
            continue
        with open(path, "w") as f:
            f.write(text)
    if stale:
        print("images differ from scripts/draw_images.py: " + ", ".join(stale), file=sys.stderr)
        return 1
    print(f"{len(all_names)} images in {os.path.relpath(OUT, ROOT)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the menus of the README's demo, tests/fixtures/psd/menus/top-menu-1080.psd and
popup-menu-1080.psd, with psd-tools (through psdtools_writer) from artwork drawn with Pillow:
each button a translucent plate with an anti-aliased DejaVu Sans label, a soft glow around the
selected state, a pale plate with a dark label when activated.

The layer tree, the names and every layer's rectangle are those the tests and the demo rely on:
pages, BOGs and buttons named after the button types, one button per BOG, N/S/A layers apart
(S and A hidden), so that the buttons' ids and neighbours stay as they were.

Usage: make_demo_menus.py top|popup OUT.psd
"""

import sys

import numpy as np

import menu_art as art
from psdtools_writer import Doc, Group, Layer, write

GLOW = 8  # the glow's room inside each button's rectangle


def typed_button(bog, name, caption, left, top, width, height, colour):
    """A button in its own BOG, its plate graded from its colour lightened to its colour
    darkened; the three states fill the same width x height rectangle."""
    base = np.array(colour) / 255.0

    def colours(w, h, brightness):
        rows = np.linspace(0.0, 1.0, h)[:, None, None]
        light, dark = art.lighten(base, 0.25), base * 0.6
        return np.broadcast_to(art.lighten(light + (dark - light) * rows, brightness), (h, w, 3))

    pictures = art.button_states(width - 2 * GLOW, height - 2 * GLOW, caption, colours,
                                 margin=GLOW, text_size=28,
                                 plate_alpha=(0.7, 0.88, 0.95))
    layers = [Layer('A:pressed', left, top, pictures['A'], hidden=True),
              Layer('S:selected', left, top, pictures['S'], hidden=True),
              Layer('N:normal', left, top, pictures['N'])]
    return Group('BOG:' + bog, [Group('B:' + name, layers)])


def top():
    """Two pages of buttons in a column over a dark gradient, a title above them."""
    w, h, x, bw, bh = 1920, 1080, 780, 360, 80
    rows = np.stack([np.full(h, 10), np.full(h, 10), 30 + (np.arange(h) >> 4)], axis=1) / 255.0
    background = np.dstack([np.broadcast_to(rows[:, None, :], (h, w, 3)), np.ones((h, w))])
    title = art.label(600, 60, 'Feature Presentation', (235, 235, 240), 44, bold=True,
                      shadow=(0, 0, 0, 200))
    return Doc(w, h, children=[
        Group('IG:Top menu', [Group('DS:Main', [
            Group('P:Main', [
                typed_button('new', 'New Version', 'New Version', x, 380, bw, bh, (200, 40, 40)),
                typed_button('original', 'Original Version', 'Original Version', x, 500, bw, bh,
                             (40, 150, 40)),
                typed_button('episodes', 'Episode', 'Episodes', x, 620, bw, bh, (40, 60, 200)),
                typed_button('extras', 'Page', 'Extras', x, 740, bw, bh, (170, 120, 20)),
            ]),
            Group('P:Extras', [
                typed_button('back', 'Page', 'Back', x, 440, bw, bh, (150, 40, 150)),
                typed_button('top', 'Top Menu', 'Top Menu', x, 560, bw, bh, (20, 140, 150)),
            ]),
        ])]),
        Layer('Title', 660, 180, title),
        Layer('Background', 0, 0, background),
    ])


def popup():
    """One row of six buttons near the bottom over a translucent bar, no background: the film
    shows through."""
    w, h, top, bw, bh, gap = 1920, 1080, 900, 280, 80, 24
    row = [
        ('audio-1', 'Audio', 'Audio 1', (200, 40, 40)),
        ('audio-2', 'Audio', 'Audio 2', (200, 110, 30)),
        ('subtitle-1', 'Subtitle', 'Subtitles 1', (40, 150, 40)),
        ('subtitle-2', 'Subtitle', 'Subtitles 2', (30, 130, 130)),
        ('off', 'Popup Menu Off', 'Close', (40, 60, 200)),
        ('top', 'Top Menu', 'Top Menu', (140, 40, 160)),
    ]
    left = (w - (len(row) * bw + (len(row) - 1) * gap)) // 2
    bar_h = bh + 60
    # Black at half opacity, fading out over its top and bottom 20 rows.
    edge = np.minimum(np.arange(bar_h), np.arange(bar_h)[::-1])
    bar_alpha = 0.5 * np.clip((edge + 0.5) / 20.0, 0, 1)
    bar = np.dstack([np.zeros((bar_h, w, 3)), np.broadcast_to(bar_alpha[:, None], (bar_h, w))])
    return Doc(w, h, children=[Group('IG:Popup', [Group('DS:Set', [Group('P:Popup', [
        *[typed_button(bog, name, caption, left + i * (bw + gap), top, bw, bh, colour)
          for i, (bog, name, caption, colour) in enumerate(row)],
        Layer('Bar', 0, top - 30, bar),
    ])])])])


def main():
    kind, out = sys.argv[1:3]
    doc = {'top': top, 'popup': popup}[kind]()
    print(f'{out}: {write(doc, out)} bytes')


if __name__ == '__main__':
    main()

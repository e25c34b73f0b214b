#!/usr/bin/python3
"""Draws the menu corpus of tests/fixtures/psd/corpus/ and has it written by two third-party
writers: psd-tools (its record classes, through psdtools_writer) writes some files directly, and
for the others a scene is handed to ag-psd (scene_for_ag_psd, make_corpus.js). Every file is a
menu the import takes: an IG group, a DS group, page groups with BOGs of buttons whose states are
one layer each. The artwork is Pillow's: translucent rounded plates with gradients, soft glows
around the selected state, anti-aliased DejaVu Sans labels.

Usage: make_corpus.py OUT_FOLDER SCENE_FOLDER
  writes the psd-tools files and OUT_FOLDER/index.json, and one scene folder per ag-psd file
  under SCENE_FOLDER (make_corpus.sh then runs make_corpus.js on them).
"""

import importlib.metadata
import json
import os
import re
import sys

import numpy as np

import menu_art as art
import scene_for_ag_psd
from psdtools_writer import Doc, Group, Layer, Mask, write

WRITERS = {
    'psd-tools': 'psd-tools %s (Debian python3-psd-tools), psdtools_writer.py' %
                 importlib.metadata.version('psd-tools'),
    'ag-psd': 'ag-psd %s (npm), make_corpus.js' % json.load(
        open(os.path.join(os.path.dirname(__file__), 'node_modules/ag-psd/package.json')))['version'],
}


def coding(writer, depth):
    if depth == 16:
        return 'ZIP with prediction' + (" (layers in an 'Lr16' block)" if writer == 'ag-psd' else '')
    return 'PackBits (RLE)'


def dump_index(index, path):
    """index.json, one line for each short list of numbers."""
    text = json.dumps(index, indent=1, ensure_ascii=False)
    text = re.sub(r'\[\s+([-\d,\s]+?)\s+\]', lambda m: '[' + re.sub(r'\s+', ' ', m.group(1)) + ']',
                  text)
    with open(path, 'w') as f:
        f.write(text + '\n')

# Plate colours: three corners of a gradient (top left, right, bottom), RGB 0..255.
SCHEMES = {
    'red': ((200, 40, 40), (240, 140, 30), (90, 20, 120)),
    'green': ((30, 150, 60), (170, 210, 40), (10, 70, 110)),
    'blue': ((40, 70, 210), (60, 190, 230), (60, 20, 120)),
    'amber': ((190, 120, 20), (250, 210, 80), (120, 40, 20)),
    'violet': ((130, 40, 170), (230, 90, 170), (30, 30, 110)),
    'teal': ((20, 140, 150), (120, 220, 190), (20, 50, 90)),
}


def colours_of(scheme):
    """A plate graded along both axes (hundreds of colours on one plate) for a scheme name
    ending in '+', else top to bottom only (one colour a row, which PackBits keeps small)."""
    a, b, c = SCHEMES[scheme.rstrip('+')]
    if scheme.endswith('+'):
        return lambda w, h, bright: art.lighten(art.diagonal_gradient(w, h, a, b, c), bright)
    return lambda w, h, bright: art.lighten(art.vertical_gradient(w, h, b, c), bright)


def button(name, left, top, width, height, scheme, label=None, margin=16, masks=None,
           hidden=False):
    """A button group: A, S (hidden, as a designer keeps them) and N layers, one each, sharing
    one rectangle (the plate plus a margin for the glow). masks maps a state letter to a
    function (layer left, top, width, height) -> Mask. hidden hides the whole group (a button
    that shares its place with the BOG's default one)."""
    pictures = art.button_states(width, height, label or name, colours_of(scheme), margin=margin)
    masks = masks or {}
    x, y = left - margin, top - margin
    h, w = pictures['N'].shape[:2]

    def state(letter, layer_name, hidden):
        mask = masks[letter](x, y, w, h) if letter in masks else None
        return Layer(layer_name, x, y, pictures[letter], hidden=hidden, mask=mask)

    return Group('B:' + name, [state('A', 'A:activated', True), state('S', 'S:selected', True),
                               state('N', 'N:normal', False)], hidden=hidden)


def bog(name, *buttons):
    return Group('BOG:' + name, list(buttons))


def menu(width, height, ig, pages, mode='rgb', depth=8, extra_top=(), extra_bottom=()):
    """The document; pages after the first are hidden, as a designer shows one at a time."""
    for page in pages[1:]:
        page.hidden = True
    return Doc(width, height, mode=mode, depth=depth,
               children=list(extra_top) + [Group('IG:' + ig, [Group('DS:Main', pages)])] +
               list(extra_bottom))


def title(text, left, top, width, height, size):
    """A title outside the buttons (the import leaves it out; the PSD's composite shows it)."""
    return Layer('Title', left, top, art.label(width, height, text, (240, 240, 240), size,
                                               bold=True, shadow=(0, 0, 0, 180)))


def backdrop(width, height, top_rgb, bottom_rgb):
    """A full-frame background, one colour per row (PackBits keeps it small)."""
    rgb = art.vertical_gradient(width, height, top_rgb, bottom_rgb)
    return Layer('Background', 0, 0, np.dstack([rgb, np.ones((height, width))]))


# Masks, as a designer paints them on one state layer.
def fade_mask(x, y, w, h):
    """Enabled: fades the picture out towards its right; the rectangle leaves out the right
    sixth, where the default colour 0 hides the picture."""
    mw = w - w // 6
    values = np.broadcast_to(np.linspace(1.0, 0.25, mw)[None, :], (h, mw)).copy()
    return Mask(x, y, values, default_colour=0)


def disabled_mask(x, y, w, h):
    """Disabled: would hide the lower half, but Photoshop shows the layer whole."""
    values = np.zeros((h, w))
    values[:h // 2] = 1.0
    return Mask(x, y, values, default_colour=0, disabled=True)


def window_mask(x, y, w, h):
    """Enabled, default colour 255: a circular soft hole cut into the middle of the picture; outside
    its rectangle the picture stays."""
    size = min(w, h)
    yy, xx = np.mgrid[0:size, 0:size]
    r = np.hypot(xx - size / 2 + 0.5, yy - size / 2 + 0.5) / (size / 2)
    values = np.clip((r - 0.55) / 0.35, 0, 1)
    return Mask(x + (w - size) // 2, y, values, default_colour=255)


def masked_two_pages(height, ig, heading, middle, second_page, sky):
    """A 720-wide menu of two pages over a background: Play (its normal layer with an enabled
    fade mask), a middle button (name, scheme, label; its selected layer with a disabled mask)
    and Setup (its normal layer with an enabled round hole, default colour 255); then Trailer
    and Back. sky: the background's top and bottom colours."""
    top = height - 180
    name, scheme, label = middle
    return menu(720, height, ig, [
        Group('P:Main', [
            bog('play', button('Play', 60, top, 280, 56, 'red+', 'Play Movie',
                               masks={'N': fade_mask})),
            bog(name.lower(), button(name, 380, top, 280, 56, scheme, label,
                                     masks={'S': disabled_mask})),
            bog('setup', button('Setup', 220, top + 90, 280, 56, 'teal',
                                masks={'N': window_mask})),
        ]),
        Group('P:' + second_page, [
            bog('trailer', button('Trailer', 220, top - 120, 280, 56, 'amber')),
            bog('back', button('Back', 220, top - 20, 280, 56, 'blue')),
        ]),
    ], extra_top=[title(heading, 120, 80 + (height - 480) // 2, 480, 90, 44)],
        extra_bottom=[backdrop(720, height, *sky)])


# The corpus: name -> (writer, document, what it covers).
def corpus():
    files = {}

    # 1920x1080 RGB 8-bit, two pages, mostly transparent.
    x, bw, bh = 260, 440, 84
    files['pt-rgb8-1080-two-pages.psd'] = ('psd-tools', menu(1920, 1080, 'Corpus HD', [
        Group('P:Main', [
            bog('play', button('Play', x, 420, bw, bh, 'red+', 'Play Movie')),
            bog('chapters', button('Chapters', x, 540, bw, bh, 'blue', 'Scene Selection')),
            bog('extras', button('Extras', x, 660, bw, bh, 'amber')),
            bog('setup', button('Setup', x, 780, bw, bh, 'teal', 'Audio & Subtitles')),
        ]),
        Group('P:Setup', [
            bog('language', button('English', 760, 460, 400, bh, 'green'),
                button('Deutsch', 760, 460, 400, bh, 'violet', hidden=True)),
            bog('back', button('Back', 760, 700, 400, bh, 'blue')),
        ]),
    ], extra_top=[title('Corpus Feature', 200, 220, 900, 120, 80)]),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'gradients-over-255-colours',
         'two-pages', 'bog-with-two-buttons', 'rgb', '8-bit', 'hd'])

    # 720x480 RGB 16-bit with a full background and masks.
    files['pt-rgb16-480-masks.psd'] = ('psd-tools', menu(720, 480, 'Corpus SD', [
        Group('P:Main', [
            bog('play', button('Play', 40, 380, 190, 50, 'red+', masks={'N': fade_mask})),
            bog('scenes', button('Scenes', 265, 380, 190, 50, 'green+',
                                 masks={'S': disabled_mask})),
            bog('audio', button('Audio', 490, 380, 190, 50, 'blue+', masks={'N': window_mask})),
        ]),
    ], depth=16, extra_top=[title('Sixteen Bits', 160, 60, 400, 80, 40)]),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'gradients-over-255-colours',
         'mask-enabled', 'mask-disabled', 'mask-default-colour-255', 'rgb', '16-bit', 'sd'])

    # 720x576 greyscale 8-bit, a 2x2 grid.
    files['pt-grey8-576-grid.psd'] = ('psd-tools', menu(720, 576, 'Corpus Grey', [
        Group('P:Grid', [
            bog('a', button('One', 80, 300, 260, 70, 'red+', 'Episode 1')),
            bog('b', button('Two', 380, 300, 260, 70, 'green', 'Episode 2')),
            bog('c', button('Three', 80, 420, 260, 70, 'blue', 'Episode 3')),
            bog('d', button('Four', 380, 420, 260, 70, 'amber', 'Episode 4')),
        ]),
    ], mode='grey', extra_top=[title('Episodes', 160, 120, 400, 90, 56)]),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'greyscale', '8-bit', 'sd'])

    # 1920x1080 greyscale 16-bit, a bottom row, one masked layer.
    files['pt-grey16-1080-row.psd'] = ('psd-tools', menu(1920, 1080, 'Corpus Grey HD', [
        Group('P:Row', [
            bog('resume', button('Resume', 360, 900, 360, 80, 'teal+')),
            bog('restart', button('Restart', 780, 900, 360, 80, 'violet+',
                                  masks={'N': fade_mask})),
            bog('menu', button('Menu', 1200, 900, 360, 80, 'amber+', 'Main Menu')),
        ]),
    ], mode='grey', depth=16),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'gradients-over-255-colours',
         'mask-enabled', 'greyscale', '16-bit', 'hd'])

    # ag-psd: 720x480 RGB 8-bit, two pages, the three kinds of mask, a background.
    files['ag-rgb8-480-masks.psd'] = ('ag-psd', masked_two_pages(
        480, 'Corpus AG', 'Written by ag-psd', ('More', 'violet', 'More Menus'), 'More',
        ((10, 40, 40), (40, 20, 60))),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'gradients-over-255-colours',
         'mask-enabled', 'mask-disabled', 'mask-default-colour-255', 'two-pages', 'rgb',
         '8-bit', 'sd'])

    # ag-psd: 1920x1080 greyscale 8-bit.
    files['ag-grey8-1080-column.psd'] = ('ag-psd', menu(1920, 1080, 'Corpus AG Grey', [
        Group('P:Column', [
            bog('one', button('Play', 1360, 560, 380, 80, 'red+', 'Play All')),
            bog('two', button('Select', 1360, 680, 380, 80, 'green', 'Select Episode')),
            bog('three', button('Setup', 1360, 800, 380, 80, 'blue')),
        ]),
    ], mode='grey'),
        ['translucent-plates', 'soft-glow', 'anti-aliased-text', 'greyscale', '8-bit', 'hd'])
    return files


def structure(doc):
    """Pages, their BOGs and buttons, and the distinct RGBA values of each page's pictures
    (8 bits a component, all states) as the import takes them."""
    def strip(name):
        return name.split(':', 1)[1].strip()

    pages = []
    ig = next(c for c in doc.children if isinstance(c, Group))
    for page in ig.children[0].children:
        bogs, pictures = [], []
        for g in page.children:
            if not isinstance(g, Group):
                continue
            buttons = []
            for b in g.children:
                states = {l.name[0]: l for l in b.children}
                buttons.append({'name': strip(b.name),
                                'states': {'normal': states['N'].name, 'selected': states['S'].name,
                                           'activated': states['A'].name},
                                'rect': [states['N'].left, states['N'].top,
                                         states['N'].left + states['N'].pixels.shape[1],
                                         states['N'].top + states['N'].pixels.shape[0]],
                                'masked': {k: ('disabled' if l.mask.disabled else
                                               f'enabled, default colour {l.mask.default_colour}')
                                           for k, l in states.items() if l.mask is not None}})
                for l in b.children:
                    p = l.pixels.reshape(-1, 4)
                    if doc.mode == 'grey':
                        luma = p[:, :3] @ np.array([0.299, 0.587, 0.114])
                        p = np.column_stack([luma, luma, luma, p[:, 3]])
                    pictures.append(p)
            bogs.append({'name': strip(g.name), 'default_button': buttons[0]['name'],
                         'buttons': buttons})
        colours = art.count_colours(np.concatenate(pictures)[None, ...])
        pages.append({'name': strip(page.name), 'bogs': bogs, 'distinct_rgba_8bit': colours})
    return pages


def main():
    out, scenes = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    index = {}
    for name, (writer, doc, covers) in corpus().items():
        path = os.path.join(out, name)
        if writer == 'psd-tools':
            size = write(doc, path)
            print(f'{name}: {size} bytes')
        else:
            scene_for_ag_psd.export(doc, os.path.join(scenes, name[:-4]), path)
        pages = structure(doc)
        index[name] = {
            'writer': WRITERS[writer], 'size': [doc.width, doc.height], 'mode': doc.mode,
            'depth': doc.depth, 'channel_coding': coding(writer, doc.depth),
            'page_count': len(pages), 'covers': covers, 'warnings': [], 'pages': pages}
    dump_index(index, os.path.join(out, 'index.json'))


if __name__ == '__main__':
    main()

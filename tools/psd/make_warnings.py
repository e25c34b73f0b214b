#!/usr/bin/python3
"""Draws one small menu per feature that the import leaves out, for tests/fixtures/psd/warnings/,
and has each written by a third-party writer that can write the feature: psd-tools (its record
classes, through psdtools_writer) or ag-psd (scene_for_ag_psd, make_corpus.js).

Each file is the same 720x480 page of two buttons, Play and Stop, in BOGs play and stop; only
Play carries the feature, so that a file shows exactly one thing the author would see in
Photoshop and not on the disc.

Usage: make_warnings.py OUT_FOLDER SCENE_FOLDER
"""

import io
import os
import sys

import numpy as np
from PIL import Image
from psd_tools.constants import BlendMode

import menu_art as art
import scene_for_ag_psd
from make_corpus import WRITERS, bog, button, colours_of, dump_index, menu
from psdtools_writer import Group, Layer, write

W, H = 720, 480
PLACED_ID = 'b7f3c0de-0000-4000-8000-000000000001'
LINKED_FILES = {}  # file -> files embedded for its placed layers
PLAY = (180, 360, 160, 44)  # left, top, width, height of Play's plate
STOP = (380, 360, 160, 44)
MARGIN = 10


def play(**kwargs):
    return button('Play', *PLAY, 'red', margin=MARGIN, **kwargs)


def stop():
    return button('Stop', *STOP, 'blue', margin=MARGIN)


def page(play_group):
    return menu(W, H, 'Warnings', [Group('P:Main', [bog('play', play_group), bog('stop', stop())])])


def with_layers(group, change):
    """group with its layers replaced by change(layers) (a list, top first)."""
    group.children = change(list(group.children))
    return group


def state(group, letter):
    return next(l for l in group.children if l.name.startswith(letter + ':'))


def play_layer_rect():
    left, top, width, height = PLAY
    return left - MARGIN, top - MARGIN, width + 2 * MARGIN, height + 2 * MARGIN


# Each fixture: file -> (writer, document, warning key, the layer or layers (group paths below
# BOG:play) carrying it, what it is).
def fixtures():
    out = {}

    g = play()
    state(g, 'N').ag = {'effects': {'dropShadow': [{
        'enabled': True, 'present': True, 'showInDialog': True, 'blendMode': 'multiply',
        'color': {'r': 0, 'g': 0, 'b': 0}, 'opacity': 0.75, 'angle': 120,
        'distance': {'units': 'Pixels', 'value': 6}, 'size': {'units': 'Pixels', 'value': 8},
        'choke': {'units': 'Pixels', 'value': 0}, 'useGlobalLight': False}]}}
    out['layer-effects.psd'] = ('ag-psd', page(g), 'layer-effects', 'B:Play/N:normal',
                                "a drop shadow ('lfx2' layer style), enabled")

    g = play()
    state(g, 'S').blend = BlendMode.MULTIPLY
    out['blend-mode.psd'] = ('psd-tools', page(g), 'blend-mode', 'B:Play/S:selected',
                             "blend mode multiply ('mul ') instead of normal")

    g = play()
    x, y, w, h = play_layer_rect()
    band = np.zeros((h, w, 4))
    band[..., :3] = np.array([255, 250, 200]) / 255.0
    band[..., 3] = np.clip(1.0 - np.abs(np.linspace(-1.0, 1.0, h))[:, None] * 1.6, 0, 1) * 0.9
    highlight = Layer('S:highlight', x, y, band, hidden=True, clipping=True)
    with_layers(g, lambda ls: [ls[0], highlight, ls[2]])  # A, clipped S, N (its clipping base)
    out['clipping.psd'] = ('psd-tools', page(g), 'clipping', 'B:Play/S:highlight',
                           'clipped to N:normal below it (a full-width band that Photoshop shows '
                           'only inside the plate)')

    g = play()
    state(g, 'N').fill_opacity = 102
    out['fill-opacity.psd'] = ('ag-psd', page(g), 'fill-opacity', 'B:Play/N:normal',
                               "fill opacity 40 % ('iOpa' 102) with opacity 100 %")

    g = play()
    left, top, width, height = PLAY
    # A diamond over the plate's middle: Photoshop shows the layer only inside it.
    cx, cy, rx, ry = left + width / 2, top + height / 2, width / 2, height / 2 + MARGIN
    corners = [(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)]
    state(g, 'N').ag = {'vectorMask': {'paths': [{
        'open': False, 'fillRule': 'non-zero',
        'knots': [{'linked': False, 'points': [px, py, px, py, px, py]} for px, py in corners]}]}}
    out['vector-mask.psd'] = ('ag-psd', page(g), 'vector-mask', 'B:Play/N:normal',
                              "a vector mask ('vmsk'), a diamond over the plate's middle")

    g = play()
    x, y, w, h = play_layer_rect()
    text = Layer('N:label', x, y, None)
    text.ag = {'text': {'text': 'Play', 'transform': [1, 0, 0, 1, x + w / 2, y + h / 2 + 8],
                        'antiAlias': 'smooth',
                        'style': {'font': {'name': 'DejaVuSans-Bold'}, 'fontSize': 24,
                                  'fillColor': {'r': 255, 'g': 255, 'b': 255}},
                        'paragraphStyle': {'justification': 'center'}}}
    with_layers(g, lambda ls: [ls[0], ls[1], text])
    out['no-pixels-text.psd'] = ('ag-psd', page(g), 'no-pixels', 'B:Play/N:label',
                                 "a text layer ('TySh') without pixel data: the normal state's "
                                 'only layer')

    g = play()
    placed = Layer('N:placed', x, y, None)
    # The placed file is the normal picture as a PNG, embedded in the document.
    png = io.BytesIO()
    Image.fromarray(np.rint(state(g, 'N').pixels * 255).astype(np.uint8), 'RGBA').save(png, 'PNG')
    LINKED_FILES['no-pixels-smart-object.psd'] = [(PLACED_ID, 'play-normal.png', png.getvalue())]
    placed.ag = {'placedLayer': {'id': PLACED_ID, 'placed': PLACED_ID, 'type': 'raster',
                                 'transform': [x, y, x + w, y, x + w, y + h, x, y + h],
                                 'width': w, 'height': h}}
    with_layers(g, lambda ls: [ls[0], ls[1], placed])
    out['no-pixels-smart-object.psd'] = ('ag-psd', page(g), 'no-pixels', 'B:Play/N:placed',
                                         "a placed (smart-object, 'SoLd') layer without pixel "
                                         "data: the normal state's only layer")

    g = play()
    state(g, 'S').name, state(g, 'A').name = 'Selected', 'Activated'
    out['state-name-without-colon.psd'] = (
        'psd-tools', page(g), 'state-name-without-colon',
        ['B:Play/Selected', 'B:Play/Activated'],
        "the selected and activated pictures named 'Selected' and 'Activated' (no colon)")

    g = play()
    x, y, w, h = play_layer_rect()
    plate_only = art.button_states(PLAY[2], PLAY[3], ' ', colours_of('red'), margin=MARGIN)['N']
    words = art.place(art.blank(w, h), art.label(PLAY[2], PLAY[3], 'Play', (255, 255, 255), 18,
                                                 bold=True), MARGIN, MARGIN)
    normal = Group('Normal:', [Layer('label', x, y, words), Layer('plate', x, y, plate_only)])
    with_layers(g, lambda ls: [ls[0], ls[1], normal])
    out['group-named-as-state.psd'] = ('psd-tools', page(g), 'group-named-as-state',
                                       'B:Play/Normal:',
                                       "the normal picture drawn as a group 'Normal:' of two "
                                       "layers ('label', 'plate')")

    g = Group('B:Play', [])
    out['button-without-pictures.psd'] = ('psd-tools', page(g), 'button-without-pictures',
                                          'B:Play', 'an empty button group')

    g = play()
    frames = []
    for k, strength in enumerate((0.35, 0.7, 1.0)):
        pictures = art.button_states(PLAY[2], PLAY[3], 'Play', colours_of('red'), margin=MARGIN,
                                     glow_strength=strength)
        frames.append(Layer(f'S:frame {k + 1}', x, y, pictures['S'], hidden=True))
    with_layers(g, lambda ls: [ls[0]] + frames + [ls[2]])
    out['animated-state.psd'] = ('psd-tools', page(g), 'animated-state',
                                 [f'B:Play/S:frame {k}' for k in (1, 2, 3)],
                                 'three selected layers (a glow growing), which play as an '
                                 'animation')
    return out


def main():
    out, scenes = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    index = {}
    for name, (writer, doc, key, where, what) in fixtures().items():
        path = os.path.join(out, name)
        if writer == 'psd-tools':
            print(f'{name}: {write(doc, path)} bytes')
        else:
            scene_for_ag_psd.export(doc, os.path.join(scenes, name[:-4]), path,
                                    LINKED_FILES.get(name, ()))
        index[name] = {'warning': key, 'writer': WRITERS[writer],
                       'layers': ['IG:Warnings/DS:Main/P:Main/BOG:play/' + w
                                  for w in ([where] if isinstance(where, str) else where)],
                       'feature': what}
    dump_index(index, os.path.join(out, 'index.json'))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Has GIMP (2.10, batch mode) write a corpus menu: the artwork is drawn with Pillow as in
make_corpus.py and saved as PNG files, and a generated Script-Fu program builds the layer tree
in GIMP (layer groups, layers loaded from the PNGs at their offsets, hidden layers, user masks
pasted from greyscale PNGs, one left disabled) and exports it with GIMP's own PSD writer
(file-psd-save, PackBits). GIMP masks cover their layer, so a mask's default colour is painted
around its rectangle.

Usage: make_corpus_gimp.py OUT_FOLDER WORK_FOLDER   (adds its entry to OUT_FOLDER/index.json)
"""

import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image
from psd_tools import PSDImage

from make_corpus import dump_index, masked_two_pages, structure
from psdtools_writer import Group

NAME = 'gimp-rgb8-576-masks.psd'


def document():
    return masked_two_pages(576, 'Corpus GIMP', 'Written by GIMP',
                            ('Scenes', 'green', 'Scene Selection'), 'Extras',
                            ((30, 20, 50), (10, 40, 60)))


def mask_over_layer(layer):
    """The layer's mask as GIMP holds it: the layer's size, the default colour outside the
    mask's rectangle."""
    m = layer.mask
    h, w = layer.pixels.shape[:2]
    full = np.full((h, w), m.default_colour / 255.0)
    mh, mw = m.values.shape
    x0, y0 = m.left - layer.left, m.top - layer.top
    sx0, sy0 = max(0, -x0), max(0, -y0)
    dx0, dy0 = max(0, x0), max(0, y0)
    cw, ch = min(mw - sx0, w - dx0), min(mh - sy0, h - dy0)
    full[dy0:dy0 + ch, dx0:dx0 + cw] = m.values[sy0:sy0 + ch, sx0:sx0 + cw]
    return full


def layer_names(path):
    """The names GIMP gave the layers of each group, keyed by the group path below the DS group
    (GIMP makes names unique by appending ' #1', ' #2' ...)."""
    names = {}

    def walk(group, trail):
        for layer in group:
            if layer.is_group():
                walk(layer, trail + (layer.name,))
            else:
                names.setdefault(trail[2:], []).append(layer.name)

    walk(PSDImage.open(path), ())
    return names


def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


class _Script:
    def __init__(self, work):
        self.work, self.count, self.lines = work, 0, []

    def png(self, array, mode):
        self.count += 1
        path = os.path.join(self.work, f'{self.count}.png')
        scale = np.rint(np.clip(array, 0, 1) * 255).astype(np.uint8)
        Image.fromarray(scale, mode).save(path)
        return path

    def add(self, node, parent, position):
        var = f'n{self.count + 1}'
        self.count += 1
        if isinstance(node, Group):
            self.lines.append(f'(define {var} (car (gimp-layer-group-new image)))')
        else:
            path = self.png(node.pixels, 'RGBA')
            self.lines.append(f'(define {var} (car (gimp-file-load-layer RUN-NONINTERACTIVE '
                              f'image {quote(path)})))')
        self.lines.append(f'(gimp-image-insert-layer image {var} {parent} {position})')
        self.lines.append(f'(gimp-item-set-name {var} {quote(node.name)})')
        if node.hidden:
            self.lines.append(f'(gimp-item-set-visible {var} FALSE)')
        if isinstance(node, Group):
            for i, child in enumerate(node.children):
                self.add(child, var, i)
            return
        self.lines.append(f'(gimp-layer-set-offsets {var} {node.left} {node.top})')
        if node.opacity != 255:
            self.lines.append(f'(gimp-layer-set-opacity {var} {node.opacity * 100 / 255:.4f})')
        if node.mask is not None:
            path = self.png(mask_over_layer(node), 'L')
            enabled = 'FALSE' if node.mask.disabled else 'TRUE'
            self.lines.append(f'(mask-from-png image {var} {quote(path)} {enabled})')


PROLOGUE = """
; A user mask with the grey values of a PNG file of the layer's size.
(define (mask-from-png image layer png enabled)
  (let* ((grey (car (gimp-file-load-layer RUN-NONINTERACTIVE image png)))
         (mask (car (gimp-layer-create-mask layer ADD-MASK-BLACK))))
    (gimp-image-insert-layer image grey 0 0)
    (gimp-layer-add-mask layer mask)
    (gimp-edit-copy grey)
    (gimp-floating-sel-anchor (car (gimp-edit-paste mask FALSE)))
    (gimp-image-remove-layer image grey)
    (gimp-layer-set-apply-mask layer enabled)))
"""


def main():
    out, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    doc = document()
    script = _Script(work)
    script.lines.append(f'(define image (car (gimp-image-new {doc.width} {doc.height} RGB)))')
    for i, child in enumerate(doc.children):
        script.add(child, 0, i)
    path = os.path.abspath(os.path.join(out, NAME))
    script.lines.append(f'(file-psd-save RUN-NONINTERACTIVE image n1 {quote(path)} '
                        f'{quote(path)} 1 0)')  # PackBits, layers in their order
    script.lines.append('(gimp-image-delete image)')
    program = os.path.join(work, 'menu.scm')
    with open(program, 'w') as f:
        f.write(PROLOGUE + '\n'.join(script.lines) + '\n')
    result = subprocess.run(['gimp-console-2.10', '-i', '-d', '-f', '-b',
                             f'(load {quote(program)})', '-b', '(gimp-quit 0)'],
                            capture_output=True, text=True)
    if 'batch command executed successfully' not in result.stdout + result.stderr:
        sys.exit('GIMP failed:\n' + result.stdout + result.stderr)
    version = subprocess.run(['gimp-console-2.10', '--version'], capture_output=True,
                             text=True).stdout.strip().split()[-1]
    print(f'{NAME}: {os.path.getsize(path)} bytes')

    index_path = os.path.join(out, 'index.json')
    with open(index_path) as f:
        index = json.load(f)
    pages = structure(doc)
    written = layer_names(path)
    for page in pages:
        for group in page['bogs']:
            for button_entry in group['buttons']:
                names = written[('P:' + page['name'], 'BOG:' + group['name'],
                                 'B:' + button_entry['name'])]
                button_entry['states'] = {
                    state: next(n for n in names if n.startswith(state[0].upper() + ':'))
                    for state in ('normal', 'selected', 'activated')}
    for button_entry in (b for p in pages for g in p['bogs'] for b in g['buttons']):
        button_entry['masked'] = {
            state: ('disabled' if text == 'disabled' else 'enabled') + ', covering the layer'
            for state, text in button_entry['masked'].items()}
    index[NAME] = {
        'writer': f'GIMP {version} (Debian gimp, batch mode), file-psd-save; make_corpus_gimp.py',
        'size': [doc.width, doc.height], 'mode': doc.mode, 'depth': doc.depth,
        'channel_coding': 'PackBits (RLE)', 'page_count': len(pages),
        'covers': ['translucent-plates', 'soft-glow', 'anti-aliased-text',
                   'gradients-over-255-colours', 'mask-enabled', 'mask-disabled', 'two-pages',
                   'rgb', '8-bit', 'sd'],
        'warnings': [], 'pages': pages}
    dump_index(index, index_path)


if __name__ == '__main__':
    main()

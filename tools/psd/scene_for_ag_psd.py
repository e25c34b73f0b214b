"""Hands a document of psdtools_writer's classes to the ag-psd writer (make_corpus.js): a JSON
tree, top first, whose pixels are raw files beside it (RGBA, 8-bit bytes or 16-bit
little-endian samples), so that both writers draw from the same artwork."""

import base64
import json
import os

import numpy as np
from psd_tools.constants import BlendMode

from psdtools_writer import Group, composite

AG_BLEND = {BlendMode.NORMAL: 'normal', BlendMode.MULTIPLY: 'multiply', BlendMode.SCREEN: 'screen'}


def _raw(folder, name, values, depth):
    top = 255 if depth == 8 else 65535
    q = np.clip(np.rint(values * top), 0, top).astype('u1' if depth == 8 else '<u2')
    path = os.path.join(folder, name)
    q.tofile(path)
    return name


class _Exporter:
    def __init__(self, folder, depth):
        self.folder, self.depth, self.count = folder, depth, 0

    def node(self, n):
        if isinstance(n, Group):
            return {'name': n.name, 'hidden': n.hidden, 'opened': True,
                    'children': [self.node(c) for c in n.children]}
        self.count += 1
        out = {'name': n.name, 'left': n.left, 'top': n.top, 'hidden': n.hidden,
               'opacity': n.opacity / 255.0, 'blendMode': AG_BLEND[n.blend],
               'clipping': n.clipping}
        if n.pixels is not None:  # None: a layer written without pixel data (text, placed)
            h, w = n.pixels.shape[:2]
            out.update(width=w, height=h,
                       pixels=_raw(self.folder, f'layer{self.count}.raw', n.pixels, self.depth))
        if n.fill_opacity is not None:
            out['fillOpacity'] = n.fill_opacity / 255.0
        if n.mask is not None:
            m = n.mask
            mh, mw = m.values.shape
            rgba = np.dstack([m.values] * 3 + [np.ones_like(m.values)])
            out['mask'] = {'left': m.left, 'top': m.top, 'width': mw, 'height': mh,
                           'defaultColor': m.default_colour, 'disabled': m.disabled,
                           'pixels': _raw(self.folder, f'mask{self.count}.raw', rgba, self.depth)}
        out.update(n.ag)
        return out


def export(doc, folder, out_path, linked_files=()):
    """Writes folder/scene.json (and the raw pixel files) for make_corpus.js to write out_path.
    linked_files: (id, name, bytes) of files embedded for placed layers."""
    os.makedirs(folder, exist_ok=True)
    e = _Exporter(folder, doc.depth)
    scene = {'out': os.path.abspath(out_path), 'width': doc.width, 'height': doc.height,
             'colorMode': 3 if doc.mode == 'rgb' else 1, 'bitsPerChannel': doc.depth,
             'children': [e.node(c) for c in doc.children],
             'composite': _raw(folder, 'composite.raw', composite(doc), doc.depth),
             'linkedFiles': [{'id': i, 'name': name, 'data': base64.b64encode(data).decode()}
                             for i, name, data in linked_files]}
    with open(os.path.join(folder, 'scene.json'), 'w') as f:
        json.dump(scene, f)

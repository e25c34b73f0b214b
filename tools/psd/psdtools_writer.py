"""Writes layered PSD files through psd-tools' own record classes (python3-psd-tools 1.9).

psd-tools 1.9 has no high-level API to add layers, but every record of the format (header,
layer records, masks, tagged blocks, channel data and its PackBits coder) is a class of
psd_tools.psd that writes itself; this module builds a document from those records, the way a
layer tree of a design tool maps onto them: the records bottom first, each group a closing
marker below its children and an opening record above them.

A document is given top first, as a layers panel shows it:

    Doc(width, height, mode='rgb' | 'grey', depth=8 | 16, children=[Group(...), Layer(...)])

Pixels are numpy arrays of shape (height, width, 4): straight (not premultiplied) RGBA in 0..1,
so that a 16-bit document keeps the precision of what drew it. Greyscale documents take the
luma of the colour (equal channels stay exact).
"""

import io

import attr
import numpy as np
from psd_tools.constants import (BlendMode, ChannelID, Clipping, ColorMode, Compression,
                                 SectionDivider, Tag)
from psd_tools.psd import PSD
from psd_tools.psd.color_mode_data import ColorModeData
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.image_resources import ImageResources
from psd_tools.psd.layer_and_mask import (ChannelData, ChannelDataList, ChannelImageData,
                                          ChannelInfo, GlobalLayerMaskInfo, LayerAndMaskInformation,
                                          LayerFlags, LayerInfo, LayerRecord, LayerRecords,
                                          MaskData, MaskFlags)
from psd_tools.psd.tagged_blocks import SectionDividerSetting, TaggedBlock, TaggedBlocks


@attr.s
class Mask:
    """A user mask: values 0..1 over its own rectangle, default_colour (0 or 255) outside."""
    left = attr.ib()
    top = attr.ib()
    values = attr.ib()  # (height, width) in 0..1
    default_colour = attr.ib(default=0)
    disabled = attr.ib(default=False)


@attr.s
class Layer:
    name = attr.ib()
    left = attr.ib()
    top = attr.ib()
    pixels = attr.ib()  # (height, width, 4) straight RGBA in 0..1, or None (no pixel data)
    hidden = attr.ib(default=False)
    opacity = attr.ib(default=255)
    blend = attr.ib(default=BlendMode.NORMAL)
    clipping = attr.ib(default=False)
    fill_opacity = attr.ib(default=None)  # 0..255, None leaves it out
    mask = attr.ib(default=None)
    ag = attr.ib(factory=dict)  # properties only the ag-psd writer takes (effects, text ...)


@attr.s
class Group:
    name = attr.ib()
    children = attr.ib(factory=list)  # top first
    hidden = attr.ib(default=False)


@attr.s
class Doc:
    width = attr.ib()
    height = attr.ib()
    children = attr.ib(factory=list)  # top first
    mode = attr.ib(default='rgb')
    depth = attr.ib(default=8)


def _colour_planes(doc, rgba):
    if doc.mode == 'rgb':
        return [rgba[..., 0], rgba[..., 1], rgba[..., 2]]
    return [rgba[..., 0] * 0.299 + rgba[..., 1] * 0.587 + rgba[..., 2] * 0.114]


def _samples(doc, plane):
    """A plane of 0..1 values as the big-endian samples of the document's depth."""
    top = 255 if doc.depth == 8 else 65535
    values = np.clip(np.rint(np.asarray(plane, dtype=np.float64) * top), 0, top)
    return values.astype('>u1' if doc.depth == 8 else '>u2').tobytes()


def _compression(doc):
    """PackBits for 8 bits; for 16 bits ZIP with prediction, as Photoshop writes them (PackBits
    finds no runs in the alternating high and low bytes of 16-bit samples)."""
    return Compression.RLE if doc.depth == 8 else Compression.ZIP_WITH_PREDICTION


def _channel(doc, plane, width, height):
    data = ChannelData(compression=_compression(doc))
    data.set_data(_samples(doc, plane), width, height, doc.depth)
    return data


def _empty_channel():
    return ChannelData(compression=Compression.RAW, data=b'')


def _blocks(name, layer_id, extra=()):
    blocks = TaggedBlocks()
    blocks.set_data(Tag.LAYER_ID, layer_id)
    blocks.set_data(Tag.UNICODE_LAYER_NAME, name)
    for key, block in extra:
        blocks[key] = block
    return blocks


def _divider(kind):
    setting = SectionDividerSetting(kind=kind, signature=b'8BIM', blend_mode=BlendMode.PASS_THROUGH)
    return (Tag.SECTION_DIVIDER_SETTING,
            TaggedBlock(key=Tag.SECTION_DIVIDER_SETTING, data=setting))


class _Builder:
    def __init__(self, doc):
        self.doc = doc
        self.records = []
        self.channels = []
        self.next_id = 2
        self.colour_ids = [0, 1, 2] if doc.mode == 'rgb' else [0]

    def _take_id(self):
        self.next_id += 1
        return self.next_id

    def _group_record(self, name, kind, hidden):
        ids = [ChannelID.TRANSPARENCY_MASK] + self.colour_ids
        record = LayerRecord(
            top=0, left=0, bottom=0, right=0,
            channel_info=[ChannelInfo(id=i, length=2) for i in ids],
            blend_mode=BlendMode.PASS_THROUGH,
            flags=LayerFlags(visible=not hidden, pixel_data_irrelevant=True),
            name=name,
            tagged_blocks=_blocks(name, self._take_id(), [_divider(kind)]))
        self.records.append(record)
        self.channels.append(ChannelDataList([_empty_channel() for _ in ids]))

    def _layer_record(self, layer):
        if layer.ag:
            raise ValueError(f'{layer.name}: psd-tools cannot write {sorted(layer.ag)}')
        height, width = layer.pixels.shape[:2]
        ids = [ChannelID.TRANSPARENCY_MASK] + self.colour_ids
        planes = [layer.pixels[..., 3]] + _colour_planes(self.doc, layer.pixels)
        data = [_channel(self.doc, p, width, height) for p in planes]
        mask_data = None
        if layer.mask is not None:
            m = layer.mask
            mh, mw = m.values.shape
            mask_data = MaskData(top=m.top, left=m.left, bottom=m.top + mh, right=m.left + mw,
                                 background_color=m.default_colour,
                                 flags=MaskFlags(mask_disabled=m.disabled))
            ids.append(ChannelID.USER_LAYER_MASK)
            data.append(_channel(self.doc, m.values, mw, mh))
        blocks = _blocks(layer.name, self._take_id())
        if layer.fill_opacity is not None:
            blocks.set_data(Tag.BLEND_FILL_OPACITY, layer.fill_opacity)
        record = LayerRecord(
            top=layer.top, left=layer.left, bottom=layer.top + height, right=layer.left + width,
            channel_info=[ChannelInfo(id=i, length=0) for i in ids],
            blend_mode=layer.blend, opacity=layer.opacity,
            clipping=Clipping.NON_BASE if layer.clipping else Clipping.BASE,
            flags=LayerFlags(visible=not layer.hidden),
            mask_data=mask_data, name=layer.name, tagged_blocks=blocks)
        self.records.append(record)
        self.channels.append(ChannelDataList(data))

    def add(self, node):
        """Appends a node's records, bottom first."""
        if isinstance(node, Group):
            self._group_record('</Layer group>', SectionDivider.BOUNDING_SECTION_DIVIDER, False)
            for child in reversed(node.children):
                self.add(child)
            self._group_record(node.name, SectionDivider.OPEN_FOLDER, node.hidden)
        else:
            self._layer_record(node)


def composite(doc):
    """The visible layers composed with normal blending, opacity and enabled masks: straight RGBA
    in 0..1 over a transparent canvas (the document's merged image)."""
    colour = np.zeros((doc.height, doc.width, 3))
    alpha = np.zeros((doc.height, doc.width))

    def place(node):
        if node.hidden:
            return
        if isinstance(node, Group):
            for child in reversed(node.children):
                place(child)
            return
        if node.pixels is None:
            return  # a layer without pixel data (written by ag-psd only)
        h, w = node.pixels.shape[:2]
        x0, y0 = max(node.left, 0), max(node.top, 0)
        x1, y1 = min(node.left + w, doc.width), min(node.top + h, doc.height)
        if x0 >= x1 or y0 >= y1:
            return
        src = node.pixels[y0 - node.top:y1 - node.top, x0 - node.left:x1 - node.left]
        a = src[..., 3] * (node.opacity / 255.0)
        if node.fill_opacity is not None:
            a = a * (node.fill_opacity / 255.0)
        if node.mask is not None and not node.mask.disabled:
            m = node.mask
            full = np.full((y1 - y0, x1 - x0), m.default_colour / 255.0)
            mh, mw = m.values.shape
            mx0, my0 = max(m.left, x0), max(m.top, y0)
            mx1, my1 = min(m.left + mw, x1), min(m.top + mh, y1)
            if mx0 < mx1 and my0 < my1:
                full[my0 - y0:my1 - y0, mx0 - x0:mx1 - x0] = \
                    m.values[my0 - m.top:my1 - m.top, mx0 - m.left:mx1 - m.left]
            a = a * full
        dst_a = alpha[y0:y1, x0:x1]
        out_a = a + dst_a * (1 - a)
        safe = np.where(out_a > 0, out_a, 1)
        colour[y0:y1, x0:x1] = (src[..., :3] * a[..., None] +
                                colour[y0:y1, x0:x1] * (dst_a * (1 - a))[..., None]) / safe[..., None]
        alpha[y0:y1, x0:x1] = out_a

    for child in reversed(doc.children):
        place(child)
    return np.dstack([colour, alpha])


def to_bytes(doc):
    builder = _Builder(doc)
    for child in reversed(doc.children):
        builder.add(child)
    channels = len(builder.colour_ids) + 1
    header = FileHeader(channels=channels, height=doc.height, width=doc.width, depth=doc.depth,
                        color_mode=ColorMode.RGB if doc.mode == 'rgb' else ColorMode.GRAYSCALE)
    # A negative count says the merged image's extra channel is its transparency.
    info = LayerInfo(layer_count=-len(builder.records),
                     layer_records=LayerRecords(builder.records),
                     channel_image_data=ChannelImageData(builder.channels))
    merged = composite(doc)
    # PackBits at every depth: Photoshop and other readers (ag-psd) take no ZIP merged image.
    image = ImageData(compression=Compression.RLE)
    image.set_data([_samples(doc, p) for p in _colour_planes(doc, merged) + [merged[..., 3]]],
                   header)
    psd = PSD(header=header, color_mode_data=ColorModeData(), image_resources=ImageResources(),
              layer_and_mask_information=LayerAndMaskInformation(
                  layer_info=info, global_layer_mask_info=GlobalLayerMaskInfo()),
              image_data=image)
    out = io.BytesIO()
    psd.write(out)
    return out.getvalue()


def write(doc, path):
    data = to_bytes(doc)
    with open(path, 'wb') as f:
        f.write(data)
    return len(data)

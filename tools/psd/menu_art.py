"""Button artwork for the menu fixtures, drawn with Pillow and numpy: translucent rounded plates
with gradients, soft glows and anti-aliased labels in a Debian font (fonts-dejavu-core).

Every function returns straight RGBA in 0..1 as a numpy array of shape (height, width, 4), the
form psdtools_writer takes, so that a 16-bit document keeps the gradients' precision.
"""

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
BOLD_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
SUPERSAMPLE = 4


def rounded_coverage(width, height, radius, inset=0):
    """Anti-aliased coverage (0..1) of a rounded rectangle inset into width x height."""
    s = SUPERSAMPLE
    big = Image.new('L', (width * s, height * s), 0)
    ImageDraw.Draw(big).rounded_rectangle(
        (inset * s, inset * s, (width - inset) * s - 1, (height - inset) * s - 1),
        radius=radius * s, fill=255)
    small = big.resize((width, height), Image.BOX)
    return np.asarray(small, dtype=np.float64) / 255.0


def vertical_gradient(width, height, top, bottom):
    """RGB 0..1, top colour to bottom colour (RGB 0..255), one value per row."""
    t = np.linspace(0.0, 1.0, height)[:, None, None]
    a, b = np.array(top) / 255.0, np.array(bottom) / 255.0
    return np.broadcast_to(a + (b - a) * t, (height, width, 3)).copy()


def diagonal_gradient(width, height, corner_a, corner_b, corner_c):
    """RGB 0..1 varying along both axes (far more than 255 colours on a plate of some size):
    corner_a at the top left, corner_b at the right, corner_c at the bottom."""
    x = np.linspace(0.0, 1.0, width)[None, :, None]
    y = np.linspace(0.0, 1.0, height)[:, None, None]
    a, b, c = (np.array(v) / 255.0 for v in (corner_a, corner_b, corner_c))
    return a + (b - a) * x * (1 - 0.5 * y) + (c - a) * y * (1 - 0.5 * x)


def plate(width, height, colours, alpha, radius=14, border=None):
    """A translucent rounded plate: colours is an RGB array (height, width, 3) in 0..1, alpha the
    plate's opacity in 0..1; border, an RGB 0..255 colour, draws a thin opaque rim."""
    cover = rounded_coverage(width, height, radius)
    rgba = np.dstack([colours, cover * alpha])
    if border is not None:
        inner = rounded_coverage(width, height, max(radius - 2, 1), inset=2)
        rim = np.clip(cover - inner, 0, 1)
        rgba = over(np.dstack([np.broadcast_to(np.array(border) / 255.0, colours.shape), rim]),
                    rgba)
    return rgba


def glow(width, height, margin, colour, strength=0.9, radius=14):
    """A soft glow around a plate of (width - 2 margin) x (height - 2 margin): a blurred rounded
    rectangle whose alpha falls off smoothly over the margin."""
    s = 2
    big = Image.new('L', (width * s, height * s), 0)
    ImageDraw.Draw(big).rounded_rectangle(
        (margin * s, margin * s, (width - margin) * s - 1, (height - margin) * s - 1),
        radius=radius * s, fill=255)
    big = big.filter(ImageFilter.GaussianBlur(margin * s / 2.5))
    a = np.asarray(big.resize((width, height), Image.BOX), dtype=np.float64) / 255.0
    rgb = np.broadcast_to(np.array(colour) / 255.0, (height, width, 3))
    return np.dstack([rgb, np.clip(a * strength, 0, 1)])


def label(width, height, text, colour, size, bold=False, shadow=None):
    """Anti-aliased text centred in width x height; shadow, an RGBA 0..255 colour, draws a soft
    drop shadow under it."""
    font = ImageFont.truetype(BOLD_FONT if bold else FONT, size)
    cover = Image.new('L', (width, height), 0)
    draw = ImageDraw.Draw(cover)
    box = draw.textbbox((0, 0), text, font=font, anchor='mm')
    draw.text((width / 2, height / 2), text, font=font, fill=255, anchor='mm')
    if box[2] - box[0] > width:
        raise ValueError(f'label {text!r} is wider than {width}')
    a = np.asarray(cover, dtype=np.float64) / 255.0
    rgba = np.dstack([np.broadcast_to(np.array(colour) / 255.0, (height, width, 3)), a])
    if shadow is not None:
        blurred = cover.transform(cover.size, Image.AFFINE, (1, 0, -2, 0, 1, -2)) \
            .filter(ImageFilter.GaussianBlur(2))
        sa = np.asarray(blurred, dtype=np.float64) / 255.0 * (shadow[3] / 255.0)
        rgba = over(rgba, np.dstack([np.broadcast_to(np.array(shadow[:3]) / 255.0,
                                                     (height, width, 3)), sa]))
    return rgba


def over(top, bottom):
    """Straight-alpha 'over' of two RGBA arrays of one size."""
    ta, ba = top[..., 3:4], bottom[..., 3:4]
    out = ta + ba * (1 - ta)
    safe = np.where(out > 0, out, 1)
    rgb = (top[..., :3] * ta + bottom[..., :3] * ba * (1 - ta)) / safe
    return np.dstack([rgb, out[..., 0]])


def place(canvas, picture, left, top):
    """picture laid 'over' canvas at (left, top); both RGBA arrays."""
    h, w = picture.shape[:2]
    out = canvas.copy()
    out[top:top + h, left:left + w] = over(picture, canvas[top:top + h, left:left + w])
    return out


def blank(width, height):
    return np.zeros((height, width, 4))


def count_colours(rgba, depth=8):
    """Distinct RGBA values of a picture at a depth (what a palette would have to hold)."""
    top = 255 if depth == 8 else 65535
    q = np.rint(rgba * top).astype(np.int64).reshape(-1, 4)
    q = q[q[:, 3] > 0]
    return len(np.unique(q, axis=0))


def button_states(width, height, text, colours, margin=14, text_size=None, rim=(255, 255, 255),
                  glow_colour=(255, 236, 150), glow_strength=1.0, plate_alpha=(0.55, 0.8, 0.92)):
    """The three pictures of a button, each (height + 2 margin) x (width + 2 margin) so that they
    share one rectangle: normal, a translucent plate with its label; selected, the plate
    brighter and more opaque inside a soft glow; activated, a nearly opaque pale plate with a
    dark label. colours is a function (width, height, brightness) -> RGB array in 0..1."""
    size = text_size or max(12, int(height * 0.42))
    full_w, full_h = width + 2 * margin, height + 2 * margin

    def picture(brightness, alpha, text_colour, with_glow):
        canvas = blank(full_w, full_h)
        if with_glow:
            canvas = over(glow(full_w, full_h, margin, glow_colour, glow_strength), canvas)
        face = plate(width, height, colours(width, height, brightness), alpha, border=rim)
        canvas = place(canvas, face, margin, margin)
        words = label(width, height, text, text_colour, size, bold=True,
                      shadow=(0, 0, 0, 160) if text_colour[0] > 128 else None)
        return place(canvas, words, margin, margin)

    return {
        'N': picture(0.0, plate_alpha[0], (255, 255, 255), False),
        'S': picture(0.35, plate_alpha[1], (255, 255, 255), True),
        'A': picture(0.75, plate_alpha[2], (30, 30, 40), False),
    }


def lighten(rgb, amount):
    """rgb (array in 0..1) moved towards white by amount (0..1)."""
    return rgb + (1 - rgb) * amount

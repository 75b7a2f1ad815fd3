#!/usr/bin/python3
"""Draws the wordmark (logo.svg) and the square mark (mark.svg) from the
display font's own outlines: heavy condensed capitals cracked along one
straight slanted line, the upper part shifted and set apart by a gap.

Usage: draw_marks.py DISPLAY_FONT.woff2 OUTPUT_FOLDER
"""
import math
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

NAME = "CRUMBLETON"
INK = "#f5f4f1"
MARK_GROUND = "#141518"
WEIGHT = 1000            # the heaviest instance of the display family
CAP_HEIGHT = 655         # letter height in drawing units (the font's own cap height)
WORD_WIDTH = 4600        # the wordmark's ink width; its spacing is evened out to fit
WORD_VIEW = (-4, -4, 4674, 671)  # room for the shifted upper part and the overshoots


def number(value):
    text = f"{value:.1f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


class RoundingPen(SVGPathPen):
    """An SVG path pen that writes one decimal at most, to keep the files small."""

    def __init__(self, glyph_set):
        super().__init__(glyph_set, ntos=number)


def load_font(path):
    font = TTFont(path)
    return instancer.instantiateVariableFont(font, {"wght": WEIGHT})


def outline(font, text, scale, width=None):
    """The text's outlines as one path, y pointing down, ink starting at x = 0
    and the cap height at y = 0; with a width, the space between the letters is
    widened or narrowed evenly so that the ink is that wide.
    Returns (path data, ink width, ink top, ink bottom)."""
    glyph_set = font.getGlyphSet()
    cmap = font.getBestCmap()
    units = CAP_HEIGHT / font["OS/2"].sCapHeight * scale
    # First pass: the ink's left edge, so the drawing starts at 0.
    advance, left, right, bottom, top = 0.0, None, 0.0, 0.0, 0.0
    for char in text:
        name = cmap[ord(char)]
        bounds = BoundsPen(glyph_set)
        glyph_set[name].draw(bounds)
        x_min, y_min, x_max, y_max = bounds.bounds
        if left is None:
            left = x_min
        right = advance + x_max
        bottom = min(bottom, y_min)
        top = max(top, y_max)
        advance += font["hmtx"][name][0]
    spacing = 0.0
    if width is not None and len(text) > 1:
        spacing = (width / units - (right - left)) / (len(text) - 1)
    cap = font["OS/2"].sCapHeight
    pen = RoundingPen(glyph_set)
    advance = 0.0
    for char in text:
        name = cmap[ord(char)]
        # Font units, y up, to drawing units, y down.
        transform = (units, 0, 0, -units, (advance - left) * units, cap * units)
        glyph_set[name].draw(TransformPen(pen, transform))
        advance += font["hmtx"][name][0] + spacing
    ink_width = (right - left + spacing * (len(text) - 1)) * units
    return pen.getCommands(), ink_width, (cap - top) * units, (cap - bottom) * units


def crack_clips(width, top_left, top_right, gap, reach):
    """Two polygons cut along the line from (0, top_left) to (width, top_right):
    the part above and the part below, each set back by half the gap measured
    across the line. `reach` extends them past the drawing on every side."""
    slope = (top_right - top_left) / width
    half = gap / 2 * math.sqrt(1 + slope * slope)  # vertical offset for a perpendicular half gap

    def y(x, offset):
        return top_left + slope * x + offset

    x0, x1 = -reach, width + reach
    upper = [(x0, -reach), (x1, -reach), (x1, y(x1, -half)), (x0, y(x0, -half))]
    lower = [(x0, y(x0, half)), (x1, y(x1, half)), (x1, CAP_HEIGHT + reach), (x0, CAP_HEIGHT + reach)]
    return upper, lower


def points(polygon):
    return " ".join(f"{number(x)},{number(y)}" for x, y in polygon)


def cracked(path, width, top_left, top_right, shift, gap, reach, prefix):
    upper, lower = crack_clips(width, top_left, top_right, gap, reach)
    dx, dy = shift
    return (
        f'<defs><path id="{prefix}" d="{path}"/>'
        f'<clipPath id="{prefix}-lo"><polygon points="{points(lower)}"/></clipPath>'
        f'<clipPath id="{prefix}-up"><polygon points="{points(upper)}"/></clipPath></defs>'
        f'<g fill="{INK}"><use href="#{prefix}" clip-path="url(#{prefix}-lo)"/>'
        f'<use href="#{prefix}" clip-path="url(#{prefix}-up)" transform="translate({number(dx)} {number(dy)})"/></g>'
    )


def wordmark(font):
    path, width, top, bottom = outline(font, NAME, 1.0, WORD_WIDTH)
    shift, gap = (66, 4), 29
    x, y, view_width, view_height = WORD_VIEW
    # The upper part, shifted, and the lower part's overshoot must stay in view.
    if not (x <= 0 and width + shift[0] <= x + view_width and y <= top + shift[1] and bottom <= y + view_height):
        sys.exit("the wordmark does not fit its view box")
    # The crack falls from 171 below the top at the left edge to 455 at the right.
    body = cracked(path, width, 171, 455, shift, gap, 40, "w")
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{x} {y} {view_width} {view_height}">'
        f'{body}</svg>\n'
    )


def mark(font):
    side, radius = 878, 158
    letter_height = 520
    path, width, _, _ = outline(font, NAME[0], letter_height / CAP_HEIGHT)
    shift, gap = (59, 19), 46
    # Centre the letter (with its shifted upper part) in the square.
    x = (side - width - shift[0]) / 2
    y = (side - letter_height - shift[1]) / 2
    body = cracked(path, width, 0.36 * letter_height, 0.64 * letter_height, shift, gap, 60, "m")
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {side} {side}">'
        f'<rect width="{side}" height="{side}" rx="{radius}" fill="{MARK_GROUND}"/>'
        f'<g transform="translate({number(x)} {number(y)})">{body}</g></svg>\n'
    )


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    font = load_font(sys.argv[1])
    folder = sys.argv[2]
    with open(f"{folder}/logo.svg", "w", encoding="utf-8") as out:
        out.write(wordmark(font))
    with open(f"{folder}/mark.svg", "w", encoding="utf-8") as out:
        out.write(mark(font))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Renders a terminal screen captured by tmux to a PNG, for the README's pictures.

The screenshots in docs/ were made with the client in a tmux pane of 80x24:

  tmux new-session -d -s shot -x 80 -y 24 "TERM=xterm-256color korvathene --demo"
  tmux send-keys -t shot Enter ...                # reach the screen to show
  tmux capture-pane -p -e -t shot > screen.txt    # the text with its colours
  scripts/render-terminal.py screen.txt docs/terminal.png

Each character cell is drawn with DejaVu Sans Mono (fonts-dejavu-core) by
python3-pil, DejaVu Sans where the mono face has no glyph, and braille cells
as their dots, in the colours of the SGR sequences tmux writes: 8, 16, 256
and 24-bit colours, bold and reverse video.
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
FALLBACK_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_PIXELS = 13
FOREGROUND = (204, 204, 204)
BACKGROUND = (30, 30, 30)
MARGIN = 4

# The 16 base colours of xterm.
BASE = [
    (0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0),
    (0, 0, 238), (205, 0, 205), (0, 205, 205), (229, 229, 229),
    (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (92, 92, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def colour256(n):
    if n < 16:
        return BASE[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    grey = 8 + 10 * (n - 232)
    return (grey, grey, grey)


class Style:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = BASE[c - 30]
            elif 90 <= c <= 97:
                self.fg = BASE[c - 90 + 8]
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = BASE[c - 40]
            elif 100 <= c <= 107:
                self.bg = BASE[c - 100 + 8]
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value = colour256(codes[i + 2])
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    value = tuple(codes[i + 2:i + 5])
                    i += 4
                else:
                    value = None
                if c == 38:
                    self.fg = value
                else:
                    self.bg = value
            i += 1

    def colours(self):
        fg = self.fg or FOREGROUND
        bg = self.bg or BACKGROUND
        return (bg, fg) if self.reverse else (fg, bg)


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse(lines):
    """Lines of (character, foreground, background, bold) cells."""
    rows = []
    for line in lines:
        style = Style()  # tmux starts every line afresh
        cells = []
        pos = 0
        for m in SGR.finditer(line):
            for ch in line[pos:m.start()]:
                cells.append((ch,) + style.colours() + (style.bold,))
            style.apply(m.group(1))
            pos = m.end()
        for ch in line[pos:]:
            cells.append((ch,) + style.colours() + (style.bold,))
        rows.append(cells)
    return rows


# Braille dot bits, by column and row of the 2x4 cell.
BRAILLE_DOTS = [(0, 0, 0x01), (0, 1, 0x02), (0, 2, 0x04), (1, 0, 0x08),
                (1, 1, 0x10), (1, 2, 0x20), (0, 3, 0x40), (1, 3, 0x80)]


def draw_braille(draw, left, top, cell_w, cell_h, bits, colour):
    for column, row, bit in BRAILLE_DOTS:
        if bits & bit:
            x = left + (column * 2 + 1) * cell_w // 4
            y = top + (row * 2 + 1) * cell_h // 8
            draw.rectangle([x - 1, y - 1, x, y], fill=colour)


class Faces:
    """The mono face, its bold, and the fallback for glyphs the mono face lacks."""

    def __init__(self):
        self.regular = ImageFont.truetype(FONT, FONT_PIXELS)
        self.bold = ImageFont.truetype(BOLD_FONT, FONT_PIXELS)
        self.fallback = ImageFont.truetype(FALLBACK_FONT, FONT_PIXELS)
        self.missing = bytes(self.regular.getmask("\uffff"))

    def face(self, ch, bold):
        if bytes(self.regular.getmask(ch)) == self.missing:
            return self.fallback
        return self.bold if bold else self.regular


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: render-terminal.py CAPTURE.txt OUT.png")
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().rstrip("\n").split("\n")
    rows = parse(lines)
    faces = Faces()
    font = faces.regular
    ascent, descent = font.getmetrics()
    cell_w = round(font.getlength("M"))
    cell_h = ascent + descent + 1
    columns = max(80, max(len(r) for r in rows))
    image = Image.new("RGB", (2 * MARGIN + columns * cell_w, 2 * MARGIN + len(rows) * cell_h),
                      BACKGROUND)
    draw = ImageDraw.Draw(image)
    for y, cells in enumerate(rows):
        top = MARGIN + y * cell_h
        for x, (ch, fg, bg, is_bold) in enumerate(cells):
            left = MARGIN + x * cell_w
            if bg != BACKGROUND:
                draw.rectangle([left, top, left + cell_w - 1, top + cell_h - 1], fill=bg)
            if 0x2800 <= ord(ch) <= 0x28FF:
                draw_braille(draw, left, top, cell_w, cell_h, ord(ch) - 0x2800, fg)
            elif ch != " ":
                draw.text((left, top), ch, font=faces.face(ch, is_bold), fill=fg)
    image.save(sys.argv[2])


if __name__ == "__main__":
    main()

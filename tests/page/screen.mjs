// What the page tests read off the screen: the pixels of a screenshot as
// Chromium drew them, the colours of a region, and the contrast of two colours.
import zlib from 'node:zlib';

// The PNG that page.screenshot() writes (8-bit RGB or RGBA, not interlaced),
// as rows of RGB pixels.
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const compressed = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('ascii', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      if (body[8] !== 8 || !channels || body[12] !== 0) {
        throw new Error(`a PNG of depth ${body[8]}, colour type ${body[9]}, interlace ${body[12]}`);
      }
    } else if (type === 'IDAT') {
      compressed.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(compressed));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  // Each row starts with its filter; the filters predict from the left, upper
  // and upper-left bytes.
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) {
        predicted = left;
      } else if (filter === 2) {
        predicted = up;
      } else if (filter === 3) {
        predicted = (left + up) >> 1;
      } else if (filter === 4) {
        const guess = left + up - corner;
        const [toLeft, toUp, toCorner] = [left, up, corner].map((value) => Math.abs(guess - value));
        predicted = toLeft <= toUp && toLeft <= toCorner ? left : toUp <= toCorner ? up : corner;
      }
      pixels[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + predicted) & 255;
    }
  }
  const at = (x, y) => {
    const start = Math.floor(y) * stride + Math.floor(x) * channels;
    return [pixels[start], pixels[start + 1], pixels[start + 2]];
  };
  return { width, height, at };
}

export const hex = ([red, green, blue]) => `#${[red, green, blue].map((value) => value.toString(16).padStart(2, '0')).join('')}`;
export const fromHex = (text) => [1, 3, 5].map((start) => parseInt(text.slice(start, start + 2), 16));

// "rgb(r, g, b)" as getComputedStyle gives it.
export const parseRgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);

// The relative luminance and contrast ratio of sRGB colours (1 to 21).
const luminance = (colour) => {
  const [red, green, blue] = colour.map((value) => {
    const channel = value / 255;
    return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
};
export const contrast = (one, other) => {
  const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
};

// The colours of a region (a box in CSS pixels of the screenshot): the one
// most of its pixels have, and the darkest and lightest.
export function colours(screen, { x, y, width, height }) {
  const counts = new Map();
  let darkest = null;
  let lightest = null;
  for (let row = Math.ceil(y); row < Math.floor(y + height); row += 1) {
    for (let column = Math.ceil(x); column < Math.floor(x + width); column += 1) {
      const colour = screen.at(column, row);
      const name = hex(colour);
      counts.set(name, (counts.get(name) ?? 0) + 1);
      if (darkest === null || luminance(colour) < luminance(darkest)) {
        darkest = colour;
      }
      if (lightest === null || luminance(colour) > luminance(lightest)) {
        lightest = colour;
      }
    }
  }
  const [most] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { most, darkest: hex(darkest), lightest: hex(lightest) };
}

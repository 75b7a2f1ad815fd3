#!/usr/bin/python3
"""Procedural footage in the game's mood: a dark graphite city at dusk that
crumbles under amber light. Everything is drawn from seeded noise, so the same
command always gives the same pictures.

Usage:
  city.py video hero|smash|drive    raw RGB24 frames, 1280 x 720, 24 per second, on standard output
  city.py still tripod|collapse OUT.ppm
"""
import math
import sys

import numpy as np
from scipy import ndimage

W, H = 1280, 720
FPS = 24
LENGTHS = {"hero": 23.0, "smash": 14.2, "drive": 9.5}  # seconds
CROSSFADE = 1.0  # seconds blended from the end into the start, so a loop has no jump

AMBER = np.array([1.0, 0.69, 0.0], np.float32)
EMBER = np.array([1.0, 0.55, 0.12], np.float32)
SMOKE = np.array([0.16, 0.16, 0.17], np.float32)


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


# ---------------------------------------------------------------- the ground and the sky

def sky(width, height, horizon, glow_x, glow=1.0):
    """Graphite night above, a low amber glow at the horizon."""
    y = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
    x = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :]
    top = np.array([0.030, 0.033, 0.040], np.float32)
    low = np.array([0.20, 0.13, 0.07], np.float32)
    h = horizon / height
    ramp = np.clip(y / h, 0.0, 1.0) ** 2.2
    picture = top + (low - top) * ramp[..., None]
    distance = np.sqrt(((x - glow_x) * 1.6) ** 2 + ((y - h) * 3.2) ** 2)
    picture = picture + AMBER * (0.55 * glow * np.exp(-distance * 3.0))[..., None]
    return np.broadcast_to(picture, (height, width, 3)).astype(np.float32).copy()


# ---------------------------------------------------------------- buildings

class Building:
    """One building as a sprite: colour and coverage, bottom-aligned at its base."""

    def __init__(self, rng, width, height, tone, lit, window, haze, haze_colour):
        self.width, self.height = width, height
        rows = np.arange(height, dtype=np.float32)[:, None]
        wall = np.array([tone, tone * 1.02, tone * 1.1], np.float32)
        # Lit from below by the burning streets: warmer towards the base.
        warm = smoothstep(height * 0.4, height, rows)[..., None] * AMBER * 0.05
        rgb = np.broadcast_to(wall + warm, (height, width, 3)).copy()
        alpha = np.ones((height, width), np.float32)

        # Setbacks and a mast break the box's outline.
        if height > 120 and rng.random() < 0.6:
            step = int(height * rng.uniform(0.08, 0.2))
            inset = int(width * rng.uniform(0.12, 0.3))
            alpha[:step, :inset] = 0
            alpha[:step, width - inset:] = 0
        if rng.random() < 0.35:
            mast = max(2, width // 30)
            top = int(height * rng.uniform(0.02, 0.08))
            centre = width // 2 + int(rng.integers(-width // 5, width // 5 + 1))
            alpha[:top, :] = 0
            alpha[:top, centre:centre + mast] = 1
        elif rng.random() < 0.3:
            top = int(height * rng.uniform(0.02, 0.05))
            alpha[:top, :] = 0

        # Windows: a grid, some lit amber, most dark.
        pitch_x = window * 2
        pitch_y = int(window * 2.6)
        for y0 in range(int(window * 1.5) + height // 12, height - pitch_y, pitch_y):
            for x0 in range(window, width - window - window // 2, pitch_x):
                if alpha[y0, x0] == 0:
                    continue
                if rng.random() < lit:
                    colour = AMBER * rng.uniform(0.35, 1.0) * (1.0 - haze * 0.6)
                else:
                    colour = wall * 1.35
                rgb[y0:y0 + int(window * 1.5), x0:x0 + window] = colour
        # Distance: far buildings sink into the warm haze.
        rgb = rgb * (1 - haze) + haze_colour * haze
        self.rgb, self.alpha = rgb.astype(np.float32), alpha


def make_layer(rng, count, x_range, heights, widths, tone, lit, window, haze, haze_colour):
    buildings = []
    x = x_range[0]
    while x < x_range[1] and len(buildings) < count:
        width = int(rng.uniform(*widths))
        height = int(rng.uniform(*heights))
        buildings.append((x, Building(rng, width, height, tone * rng.uniform(0.8, 1.2), lit, window, haze, haze_colour)))
        x += int(width * rng.uniform(0.55, 1.05))
    return buildings


def blit(frame, rgb, alpha, x, y):
    """Draws a sprite with its top-left corner at (x, y), clipped to the frame."""
    h, w = alpha.shape
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w, frame.shape[1]), min(y + h, frame.shape[0])
    if x0 >= x1 or y0 >= y1:
        return
    a = alpha[y0 - y:y1 - y, x0 - x:x1 - x, None]
    region = frame[y0:y1, x0:x1]
    region *= 1 - a
    region += rgb[y0 - y:y1 - y, x0 - x:x1 - x] * a


class Collapse:
    """A building falling into its own footprint: it sinks, leans and loses its
    outline to a ragged edge, while chunks break away and dust rises."""

    def __init__(self, rng, building, start, duration, lean):
        self.building, self.start, self.duration, self.lean = building, start, duration, lean
        self.ragged = ndimage.gaussian_filter1d(rng.random(building.width).astype(np.float32), 3) * 2.0
        self.ragged += rng.random(building.width).astype(np.float32) * 0.25

    def progress(self, t):
        return float(np.clip((t - self.start) / self.duration, 0.0, 1.0))

    def sprite(self, t):
        p = self.progress(t)
        b = self.building
        if p <= 0:
            return b.rgb, b.alpha
        eased = p * p  # accelerates like a fall
        sink = eased * b.height * 1.02
        columns = np.arange(b.width, dtype=np.float32) - b.width / 2
        shift = sink + self.lean * eased * columns  # rows to move each column down
        rows = np.arange(b.height, dtype=np.float32)[:, None]
        source = np.rint(rows - shift[None, :]).astype(np.int32)
        valid = (source >= 0) & (source < b.height)
        source = np.clip(source, 0, b.height - 1)
        cols = np.broadcast_to(np.arange(b.width), source.shape)
        alpha = np.where(valid, b.alpha[source, cols], 0.0).astype(np.float32)
        rgb = b.rgb[source, cols]
        # The top edge crumbles away.
        cut = (shift + self.ragged * b.height * 0.12 * math.sqrt(p))[None, :]
        alpha[rows < cut] = 0
        return rgb, alpha


class Particles:
    """Chunks, dust puffs and embers, stepped once per frame."""

    def __init__(self, rng, ground):
        self.rng, self.ground = rng, ground
        # Billows: fractal noise that the dust drifts through, so it is not a smooth blob.
        texture = np.zeros((H // 4 * 2, W // 4), np.float32)
        for sigma, weight in ((12, 1.0), (6, 0.6), (3, 0.35)):
            layer = ndimage.gaussian_filter(rng.random(texture.shape).astype(np.float32), sigma, mode="wrap")
            texture += weight * (layer - layer.mean()) / (layer.std() + 1e-6)
        self.texture = np.clip(0.75 + 0.28 * texture, 0.15, 1.6)
        self.time = 0.0
        self.chunks = np.zeros((0, 7), np.float32)  # x, y, vx, vy, w, h, tone
        self.puffs = np.zeros((0, 6), np.float32)  # x, y, vx, vy, radius, density
        self.embers = np.zeros((0, 5), np.float32)  # x, y, vx, vy, life

    def emit_chunks(self, count, x0, x1, y, spread, tone):
        r = self.rng
        new = np.stack([r.uniform(x0, x1, count), np.full(count, y) + r.uniform(-6, 6, count),
                        r.normal(0, spread, count), r.uniform(-60, 10, count),
                        r.uniform(4, 20, count), r.uniform(4, 16, count),
                        np.full(count, tone) * r.uniform(0.7, 1.4, count)], 1).astype(np.float32)
        self.chunks = np.concatenate([self.chunks, new])

    def emit_puffs(self, count, x0, x1, y, rise, size, density=0.5):
        r = self.rng
        new = np.stack([r.uniform(x0, x1, count), np.full(count, y) + r.uniform(-10, 10, count),
                        r.normal(0, 18, count), -r.uniform(0.4, 1.0, count) * rise,
                        r.uniform(0.5, 1.0, count) * size, r.uniform(0.5, 1.0, count) * density], 1).astype(np.float32)
        self.puffs = np.concatenate([self.puffs, new])

    def emit_embers(self, count, x0, x1, y):
        r = self.rng
        new = np.stack([r.uniform(x0, x1, count), np.full(count, y) - r.uniform(0, 40, count),
                        r.normal(8, 14, count), -r.uniform(20, 70, count), r.uniform(0.8, 3.0, count)], 1).astype(np.float32)
        self.embers = np.concatenate([self.embers, new])

    def step(self, dt, wind=6.0):
        self.time += dt
        c = self.chunks
        if len(c):
            c[:, 3] += 420 * dt
            c[:, 0] += c[:, 2] * dt
            c[:, 1] += c[:, 3] * dt
            self.chunks = c[c[:, 1] < self.ground + 10]
        p = self.puffs
        if len(p):
            p[:, 0] += (p[:, 2] + wind) * dt
            p[:, 1] += p[:, 3] * dt
            p[:, 2] *= 1 - 0.3 * dt
            p[:, 3] *= 1 - 0.15 * dt
            p[:, 4] += 12 * dt + p[:, 4] * 0.03 * dt
            # Dust thins out, faster as it climbs, so the sky clears between collapses.
            p[:, 5] *= 1 - (0.28 + 0.45 * np.clip((self.ground - p[:, 1]) / self.ground, 0, 1)) * dt
            self.puffs = p[(p[:, 5] > 0.01) & (p[:, 1] > -200)]
        e = self.embers
        if len(e):
            e[:, 0] += (e[:, 2] + wind) * dt + self.rng.normal(0, 6, len(e)) * dt
            e[:, 1] += e[:, 3] * dt
            e[:, 4] -= dt
            self.embers = e[e[:, 4] > 0]

    def draw_chunks(self, frame):
        for x, y, _, _, w, h, tone in self.chunks:
            x0, y0 = int(x), int(y)
            x1, y1 = min(int(x + w), W), min(int(y + h), int(self.ground))
            if x1 <= max(x0, 0) or y1 <= max(y0, 0):
                continue
            frame[max(y0, 0):y1, max(x0, 0):x1] = np.array([tone, tone, tone * 1.08]) + AMBER * 0.04

    def draw_smoke(self, frame, scale=4):
        """Dust as a soft density field, grey above and amber-lit near the fires."""
        if not len(self.puffs):
            return
        h, w = H // scale, W // scale
        density = np.zeros((h, w), np.float32)
        for x, y, _, _, radius, amount in self.puffs:
            r = radius / scale
            cx, cy = x / scale, y / scale
            x0, x1 = int(max(cx - 2 * r, 0)), int(min(cx + 2 * r + 1, w))
            y0, y1 = int(max(cy - 2 * r, 0)), int(min(cy + 2 * r + 1, h))
            if x0 >= x1 or y0 >= y1:
                continue
            gx = np.arange(x0, x1, dtype=np.float32) - cx
            gy = np.arange(y0, y1, dtype=np.float32)[:, None] - cy
            density[y0:y1, x0:x1] += amount * np.exp(-(gx * gx + gy * gy) / (r * r * 0.6))
        density = ndimage.gaussian_filter(density, 1.5)
        rise = int(self.time * 3) % (h * 2)  # the billows climb slowly
        density *= np.roll(self.texture, -rise, axis=0)[:h, :w]
        density = ndimage.zoom(density, scale, order=1)[:H, :W]
        d = 1 - np.exp(-density * 1.2)
        lit = smoothstep(0.35, 1.0, np.linspace(0, 1, H, dtype=np.float32))[:, None, None]
        colour = SMOKE + AMBER * 0.22 * lit
        frame *= 1 - d[..., None] * 0.92
        frame += colour * (d[..., None] * 0.92)

    def draw_embers(self, frame, glow):
        for x, y, _, _, life in self.embers:
            xi, yi = int(x), int(y)
            if 1 <= xi < W - 2 and 1 <= yi < H - 2:
                brightness = min(life, 1.0)
                frame[yi:yi + 2, xi:xi + 2] += EMBER * 1.4 * brightness
                glow[yi // 4, xi // 4] += 0.6 * brightness


def add_glow(frame, glow, sigma=6.0, strength=1.0):
    """An additive amber bloom from a quarter-size buffer."""
    blurred = ndimage.gaussian_filter(glow, sigma)
    frame += EMBER * (ndimage.zoom(blurred, 4, order=1)[:H, :W, None] * strength)


def fire_glow(glow, x, y, amount, spread=14.0):
    h, w = glow.shape
    gy = np.arange(h, dtype=np.float32)[:, None] - y / 4
    gx = np.arange(w, dtype=np.float32)[None, :] - x / 4
    glow += amount * np.exp(-(gx * gx + gy * gy * 3.0) / (2 * spread * spread))


def finish(frame, vignette):
    """Vignette, gentle film curve, 8-bit RGB."""
    frame *= vignette
    frame = frame / (1 + frame * 0.35)  # soft shoulder for the bright embers
    return (np.clip(frame, 0, 1) ** (1 / 1.08) * 255 + 0.5).astype(np.uint8)


def vignette_mask(strength=0.45):
    y = np.linspace(-1, 1, H, dtype=np.float32)[:, None]
    x = np.linspace(-1, 1, W, dtype=np.float32)[None, :]
    return (1 - strength * np.clip((x * x * 0.6 + y * y) - 0.15, 0, 1))[..., None]


# ---------------------------------------------------------------- scenes

class CityScene:
    """A skyline in three depths; some buildings come down on a schedule."""

    def __init__(self, seed, horizon, ground, camera_speed, collapses, glow_x, dust_rate, near=True):
        self.rng = rng = np.random.default_rng(seed)
        self.horizon, self.ground, self.camera_speed = horizon, ground, camera_speed
        haze = np.array([0.20, 0.14, 0.09], np.float32)
        self.sky = sky(W + 400, H, horizon, glow_x)
        self.layers = [
            (0.25, make_layer(rng, 60, (-200, W + 500), (90, 260), (40, 110), 0.09, 0.10, 3, 0.55, haze)),
            (0.55, make_layer(rng, 40, (-200, W + 700), (160, 430), (70, 170), 0.075, 0.16, 5, 0.25, haze)),
        ]
        if near:
            self.layers.append((1.0, make_layer(rng, 30, (-300, W + 900), (60, 200), (120, 260), 0.045, 0.08, 7, 0.0, haze)))
        self.collapses = []
        for layer, index, start, duration, lean in collapses:
            x, building = self.layers[layer][1][index]
            self.collapses.append((layer, index, Collapse(rng, building, start, duration, lean)))
        self.particles = Particles(rng, ground)
        self.dust_rate = dust_rate
        self.vignette = vignette_mask()
        self.shake = 0.0

    def camera(self, t):
        return self.camera_speed * t

    def render(self, t, dt):
        frame = self.sky[:, 100:100 + W].copy()
        glow = np.zeros((H // 4, W // 4), np.float32)
        cam = self.camera(t)
        shake_x = int(self.rng.normal(0, self.shake)) if self.shake else 0
        shake_y = int(self.rng.normal(0, self.shake * 0.6)) if self.shake else 0
        collapsing = {(layer, index): c for layer, index, c in self.collapses}
        self.shake = 0.0
        for number, (parallax, buildings) in enumerate(self.layers):
            base = self.ground if parallax == 1.0 else self.ground - int((1 - parallax) * 70)
            offset = int(cam * parallax)
            for index, (x, building) in enumerate(buildings):
                sx = x - offset + shake_x
                if sx > W or sx + building.width < 0:
                    continue
                event = collapsing.get((number, index))
                if event is None:
                    blit(frame, building.rgb, building.alpha, sx, base - building.height + shake_y)
                    continue
                rgb, alpha = event.sprite(t)
                blit(frame, rgb, alpha, sx, base - building.height + shake_y)
                self.drive_collapse(event, t, dt, sx, base, building, glow, parallax)
            if number == len(self.layers) - 2:
                # Dust and sparks sit between the collapsing layer and the street in front.
                self.particles.step(dt)
                self.particles.draw_chunks(frame)
                self.particles.draw_smoke(frame)
                self.particles.draw_embers(frame, glow)
        # Streets below the skyline glow from fires out of sight.
        fire_glow(glow, W * 0.7 - cam * 0.3, self.ground + 10, 0.10 + 0.02 * math.sin(t * 5.1), 60)
        add_glow(frame, glow)
        frame[self.ground + shake_y:] *= 0.5
        return finish(frame, self.vignette)

    def drive_collapse(self, event, t, dt, sx, base, building, glow, parallax):
        p = event.progress(t)
        if p <= 0 or p >= 1.15:
            return
        rate = dt * 60
        top = base - building.height * (1 - p * p)
        if p < 1:
            self.shake = 3.0 * parallax * (1 - p)
            self.particles.emit_chunks(int(self.rng.poisson(3 * rate)), sx, sx + building.width, top,
                                       90 * parallax, 0.08)
            self.particles.emit_puffs(int(self.rng.poisson(1.2 * rate)), sx, sx + building.width, top, 22,
                                      70 * parallax + 30, 0.35)
            self.particles.emit_embers(int(self.rng.poisson(0.8 * rate)), sx, sx + building.width, top)
        self.particles.emit_puffs(int(self.rng.poisson(self.dust_rate * rate)), sx - 40, sx + building.width + 40,
                                  base - 10, 40, 100 * parallax + 40, 0.4)
        fire_glow(glow, sx + building.width / 2, base - 20, 0.9 * min(1.0, p * 3) * (1.15 - p), 40 * parallax + 10)


def place_tower(scene, seed, index, x, width, height, start, duration, lean):
    """Puts a tall tower of the middle row at screen x and brings it down on schedule."""
    rng = np.random.default_rng(seed)
    tower = Building(rng, width, height, 0.075, 0.22, 6, 0.12, np.array([0.20, 0.14, 0.09], np.float32))
    parallax, buildings = scene.layers[1]
    buildings[index] = (x, tower)
    scene.collapses.append((1, index, Collapse(rng, tower, start, duration, lean)))


def hero_scene():
    # The towers stand right of centre: the page's text covers the left.
    scene = CityScene(seed=7, horizon=470, ground=610, camera_speed=9.0, collapses=[], glow_x=0.68, dust_rate=1.0)
    place_tower(scene, 31, 11, 780, 170, 470, 3.0, 5.0, 0.05)
    place_tower(scene, 32, 14, 1120, 150, 420, 11.0, 4.5, -0.05)
    place_tower(scene, 33, 12, 960, 190, 500, 16.5, 5.0, 0.06)
    return scene


def smash_scene():
    scene = CityScene(seed=11, horizon=500, ground=660, camera_speed=4.0, collapses=[], glow_x=0.5, dust_rate=2.0)
    # A tall tower in the middle of the picture, then its neighbour.
    place_tower(scene, 5, 6, 560, 230, 560, 1.5, 6.0, 0.07)
    place_tower(scene, 6, 8, 860, 180, 470, 7.0, 5.0, -0.05)
    return scene


class DriveScene:
    """A night road through the broken city: amber street lamps go by, the
    skyline smoulders beyond. The motion repeats with a period that divides the
    loop, so the loop is seamless."""

    def __init__(self, length):
        rng = np.random.default_rng(3)
        self.length = length
        self.horizon = 380
        haze = np.array([0.20, 0.14, 0.09], np.float32)
        self.background = sky(W, H, self.horizon, 0.5, glow=1.2)
        for parallax, (heights, widths, tone, lit, window, fog) in enumerate(
                [((60, 200), (30, 90), 0.10, 0.12, 3, 0.6), ((90, 260), (50, 130), 0.07, 0.18, 4, 0.3)]):
            for x, building in make_layer(rng, 80, (-50, W + 50), heights, widths, tone, lit, window, fog, haze):
                blit(self.background, building.rgb, building.alpha, x, self.horizon + 8 * parallax - building.height)
        self.spacing = 24.0   # metres between lamps
        periods = 6           # lamps passed per loop
        self.speed = self.spacing * periods / length
        self.dash = 6.0       # metres between lane dashes (divides the lamp spacing)
        self.focal = 700.0
        self.eye = 1.3        # camera height, metres
        self.vignette = vignette_mask(0.55)
        yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
        self.rows, self.cols = yy, xx
        below = np.maximum(yy - self.horizon, 0.5)
        self.depth = self.focal * self.eye / below            # metres ahead for each road pixel
        self.lateral = (xx - W / 2) * self.depth / self.focal  # metres to the side
        self.road_mask = (yy > self.horizon) & (np.abs(self.lateral) < 7.0)
        self.embers = np.random.default_rng(9).random((120, 3)).astype(np.float32)

    def render(self, t, dt):
        frame = self.background.copy()
        travelled = self.speed * t
        z = self.depth
        road = np.array([0.035, 0.036, 0.04], np.float32)
        verge = np.array([0.025, 0.024, 0.026], np.float32)
        ground = np.where(self.road_mask[..., None], road, verge)
        below = self.rows > self.horizon
        frame = np.where(below[..., None], ground, frame)
        # Lane dashes in the middle, fading with distance.
        phase = np.mod(z + travelled, self.dash)
        dash = (np.abs(self.lateral) < 0.09) & (phase < self.dash * 0.45) & below & (z < 120)
        frame[dash] = np.array([0.30, 0.27, 0.22], np.float32)
        # Light pools under each lamp, and the lamps themselves.
        glow = np.zeros((H // 4, W // 4), np.float32)
        lamp_phase = np.mod(z + travelled, self.spacing)
        nearest = np.minimum(lamp_phase, self.spacing - lamp_phase)
        pool = np.exp(-(nearest ** 2) / 18.0) * np.exp(-np.abs(np.abs(self.lateral) - 5.5) / 4.0) * (z < 150)
        frame += AMBER * (pool * 0.22 * below)[..., None]
        first = self.spacing - np.mod(travelled, self.spacing)
        for k in range(12):
            distance = first + k * self.spacing
            if distance < 1.5:
                continue
            scale = self.focal / distance
            for side in (-1, 1):
                x = W / 2 + side * 6.2 * scale
                top = self.horizon - (6.5 - self.eye) * scale
                bottom = self.horizon + self.eye * scale
                width = max(1, int(0.15 * scale))
                x0 = int(x - width / 2)
                if -50 < x0 < W + 50:
                    y0, y1 = int(max(top, 0)), int(min(bottom, H))
                    frame[y0:y1, max(x0, 0):max(min(x0 + width, W), 0)] = 0.02
                    arm = int(x - side * 1.2 * scale)
                    a0, a1 = sorted((arm, int(x)))
                    frame[max(int(top), 0):max(int(top + max(1, 0.12 * scale)), 0), max(a0, 0):max(min(a1, W), 0)] = 0.02
                    lx, ly = (a0 if side > 0 else a1), top + 0.25 * scale
                    if 0 <= lx < W and 0 <= ly < H:
                        fire_glow(glow, lx, ly, 1.2 * min(1.0, 30 / distance), max(1.0, 0.5 * scale / 4))
                        r = max(1, int(0.22 * scale))
                        frame[max(int(ly - r / 2), 0):int(ly + r / 2) + 1, max(lx - r, 0):lx + r] = AMBER * 1.6
        # Sparks drifting over the road; whole turns per loop keep it seamless.
        e = self.embers
        turn = 2 * math.pi * t / self.length
        laps = 1 + (e[:, 2] * 3).astype(int)
        ex = np.mod(e[:, 0] * W + t / self.length * W * laps, W).astype(int)
        ey = (self.horizon - 30 - 90 * e[:, 1] + 12 * np.sin(turn * laps + e[:, 2] * 20)).astype(int)
        flicker = 0.5 + 0.5 * np.sin(turn * (4 + laps) + e[:, 2] * 40)
        for x, y, f in zip(ex, ey, flicker):
            if 0 <= y < H - 2 and x < W - 2:
                frame[y:y + 2, x:x + 2] += EMBER * f
        add_glow(frame, glow, sigma=3.0, strength=0.9)
        return finish(frame, self.vignette)


def render_video(name):
    length = LENGTHS[name]
    frames = int(round(length * FPS))
    fade = int(CROSSFADE * FPS)
    dt = 1.0 / FPS
    if name == "drive":
        scene = DriveScene(length)
        for i in range(frames):
            sys.stdout.buffer.write(scene.render(i * dt, dt).tobytes())
        return
    scene = hero_scene() if name == "hero" else smash_scene()
    # The last second is blended into the first, so the loop closes softly.
    # The scene starts a little early so dust is already in the air at frame 0.
    warm_up = 1.0
    head = []
    t = -warm_up
    while t < -dt / 2:
        scene.render(t, dt)
        t += dt
    for i in range(frames + fade):
        picture = scene.render(i * dt, dt)
        if i < fade:
            head.append(picture)
        elif i < frames:
            sys.stdout.buffer.write(picture.tobytes())
        else:
            k = i - frames
            w = (k + 1) / (fade + 1)
            blended = picture.astype(np.float32) * (1 - w) + head[k].astype(np.float32) * w
            sys.stdout.buffer.write((blended + 0.5).astype(np.uint8).tobytes())
    # Output order: frames fade..frames-1, then the blended tail; the first
    # frame of the file is therefore frame `fade`, and the loop point meets it.


def tripod():
    """A three-legged walker striding over the night city, its lamp on the streets."""
    scene = CityScene(seed=21, horizon=480, ground=640, camera_speed=0.0, collapses=[], glow_x=0.35, dust_rate=0)
    picture = scene.sky[:, 100:100 + W].copy()
    for parallax, buildings in scene.layers[:2]:
        base = scene.ground - int((1 - parallax) * 70)
        for x, building in buildings:
            blit(picture, building.rgb, building.alpha, x, base - building.height)
    body_x, body_y = 820, 210
    dark = np.array([0.025, 0.026, 0.03], np.float32)
    rows, cols = np.mgrid[0:H, 0:W].astype(np.float32)
    # The searchlight: a cone from the body down to the streets.
    below = np.maximum(rows - body_y, 0)
    cone = np.clip(1 - np.abs((cols - body_x) - below * 0.25) / (8 + below * 0.32), 0, 1)
    cone *= (rows > body_y) * np.exp(-below / 900)
    picture += AMBER * (cone * 0.35)[..., None]
    legs = [((body_x - 40, body_y + 10), (body_x - 250, body_y + 170), (body_x - 380, 640)),
            ((body_x + 30, body_y + 15), (body_x + 180, body_y + 140), (body_x + 300, 650)),
            ((body_x, body_y + 25), (body_x + 40, body_y + 220), (body_x - 30, 660))]
    for points in legs:
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            length = math.hypot(x1 - x0, y1 - y0)
            ux, uy = (x1 - x0) / length, (y1 - y0) / length
            along = (cols - x0) * ux + (rows - y0) * uy
            across = np.abs((cols - x0) * -uy + (rows - y0) * ux)
            width = 9 - 4 * np.clip(along / length, 0, 1)
            picture[(along > -6) & (along < length + 6) & (across < width)] = dark
        kx, ky = points[1]
        picture[((cols - kx) ** 2 + (rows - ky) ** 2) < 14 ** 2] = dark
    body = (((cols - body_x) / 95) ** 2 + ((rows - body_y) / 42) ** 2) < 1
    body &= rows < body_y + 30
    picture[body] = dark
    picture[(((cols - body_x) / 70) ** 2 + ((rows - body_y - 24) / 12) ** 2) < 1] = dark
    glow = np.zeros((H // 4, W // 4), np.float32)
    fire_glow(glow, body_x, body_y + 26, 2.0, 3.0)
    picture[int(body_y + 22):int(body_y + 30), body_x - 14:body_x + 14] = AMBER * 1.5
    particles = Particles(np.random.default_rng(4), scene.ground)
    particles.emit_puffs(160, 0, W, scene.ground - 10, 12, 100, 0.16)
    particles.step(4.0)
    particles.draw_smoke(picture)
    add_glow(picture, glow, sigma=4.0)
    return finish(picture, vignette_mask())


def collapse_still():
    scene = smash_scene()
    dt = 1.0 / FPS
    t = -1.0
    picture = None
    while t < 4.2:
        picture = scene.render(t, dt)
        t += dt
    return picture


def write_ppm(path, picture):
    with open(path, "wb") as out:
        out.write(f"P6 {picture.shape[1]} {picture.shape[0]} 255\n".encode())
        out.write(picture.tobytes())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "video" and sys.argv[2] in LENGTHS:
        render_video(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "still" and sys.argv[2] in ("tripod", "collapse"):
        write_ppm(sys.argv[3], tripod() if sys.argv[2] == "tripod" else collapse_still())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

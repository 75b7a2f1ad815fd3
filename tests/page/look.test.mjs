// The visual design as measured in Chromium: the boxes, type and colours of
// the blocks, the states that must not move the layout, and the fonts.
// Each test also saves the screenshots that are looked at by eye.
import assert from 'node:assert/strict';
import { pageTest, release, signedIn } from './harness.mjs';

const notes = [
  'Мосты теперь рушатся по-настоящему: пролёты ломаются по швам, обломки падают в воду и мешают судам.',
  'Ночная езда по окраинам стала темнее, фары выхватывают пыль.',
  'Шагоход ходит медленнее, но сносит больше.',
];

// [selector, property, expected], read with getBoundingClientRect (box) or
// getComputedStyle (anything else).
const gameView = [
  ['header', 'box', { x: 0, y: 0, width: 1180, height: 68 }],
  ['header', 'z-index', '10'],
  ['.mark', 'box', { x: 28, y: 18, width: 32, height: 32 }],
  ['.window.close', 'box', { x: 1134, y: 0, width: 46, height: 36 }],
  ['.window:not(.close)', 'box', { x: 1088, y: 0, width: 46, height: 36 }],
  ['.hero', 'box', { x: 52, width: 520, bottom: 680 }],
  ['.hero h1 img', 'box', { width: 440 }],
  ['#main', 'box', { width: 272, height: 62 }],
  ['#main', 'background-color', 'rgb(255, 176, 0)'],
  ['#main', 'color', 'rgb(23, 18, 10)'],
  ['#main', 'font-family', '"Sofia Sans Extra Condensed", "Arial Narrow", sans-serif'],
  ['#main', 'font-weight', '800'],
  ['#main', 'text-transform', 'uppercase'],
  ['.folder', 'box', { width: 62, height: 62 }],
  ['.side', 'box', { right: 1140, bottom: 680, width: 372 }],
  ['.link-card.tg', 'background-color', 'rgb(34, 158, 217)'],
  ['.tg-badge', 'box', { width: 30, height: 30 }],
  ['.fresh img', 'box', { width: 112, height: 76 }],
  ['body', 'font-family', '"Sofia Sans", system-ui, sans-serif'],
  ['body', 'font-size', '15px'],
  ['body', 'user-select', 'none'],
  ['html', 'overflow', 'hidden'],
  ['#status', 'color', 'rgb(169, 170, 175)'],
];

// Measured at rest: entrance animations are waited for first.
const measure = (page, rows) => page.evaluate(async (list) => {
  const entrances = document.getAnimations().filter((animation) => animation.effect.getTiming().iterations !== Infinity);
  await Promise.all(entrances.map((animation) => animation.finished));
  return list.map(([selector, property, expected]) => {
    const element = document.querySelector(selector);
    if (property !== 'box') {
      return getComputedStyle(element).getPropertyValue(property);
    }
    const box = element.getBoundingClientRect();
    return Object.fromEntries(Object.keys(expected).map((key) => [key, Math.round(box[key] * 10) / 10]));
  });
}, rows);

const check = async (page, rows) => {
  const seen = await measure(page, rows);
  rows.forEach(([selector, property, expected], index) => {
    assert.deepEqual(seen[index], expected, `${selector} ${property}`);
  });
};

pageTest('the game view is laid out as designed, with its fonts loaded', async (launcher, page) => {
  await launcher.push({ phase: 'ready', installed: release('1.3.07.1530', notes), account: signedIn });
  await page.evaluate(() => document.fonts.ready);
  await check(page, gameView);
  const fonts = await page.evaluate(async () => {
    const wanted = ['400 15px "Sofia Sans"', '700 15px "Sofia Sans"', '800 27px "Sofia Sans Extra Condensed"'];
    const loaded = [];
    for (const font of wanted) {
      loaded.push(...(await document.fonts.load(font, 'Играть Play')).map((face) => `${face.family} ${face.status}`));
    }
    return [...new Set(loaded)].sort();
  });
  assert.deepEqual(fonts, ['Sofia Sans Extra Condensed loaded', 'Sofia Sans loaded']);
  // the first note is cut to two lines on the card and shown whole on the news view
  const heights = await page.evaluate(() => {
    const fresh = document.querySelector('#fresh');
    return { card: fresh.getBoundingClientRect().height, lineHeight: parseFloat(getComputedStyle(fresh).lineHeight), cut: fresh.scrollHeight > fresh.clientHeight };
  });
  assert.ok(heights.card <= 2 * heights.lineHeight + 1 && heights.cut, JSON.stringify(heights));
  await launcher.shot('game-ready');
  await page.click('nav [data-view="news"]');
  const item = await page.locator('#notes li').first().evaluate((li) => li.scrollHeight <= li.clientHeight + 1 && li.textContent);
  assert.equal(item, notes[0]);
});

pageTest('the hero keeps its place and the actions row its height in every phase', async (launcher, page) => {
  const states = {
    checking: {},
    install: { latest: release('1.3.07.1530', notes, 734003200) },
    offline: { message: 'Сервер не отвечает. Проверьте соединение и попробуйте снова.' },
    running: { installed: release('1.3.07.1530', notes) },
    repair: { installed: release('1.3.07.1530', notes), latest: release('1.3.07.1530', notes) },
    downloading: { latest: release('1.3.07.1530', notes, 734003200), done: 1e8, total: 734003200, speed: 4.2e6 },
  };
  for (const [phase, changes] of Object.entries(states)) {
    await launcher.push({ phase, ...changes });
    await check(page, [['.hero', 'box', { bottom: 680 }], ['.actions', 'box', { height: 62 }], ['#status', 'box', { height: 22 }]]);
    await launcher.shot(`game-${phase}`);
  }
}, { account: signedIn });

pageTest('a long nick is cut at 180px and its badge shows the first letter in capitals', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: { nick: 'очень_длинный_ник_игрока' } });
  const corner = await page.evaluate(() => {
    const nick = document.querySelector('#nick');
    const initial = document.querySelector('#who .initial');
    return {
      width: nick.getBoundingClientRect().width,
      cut: nick.scrollWidth > nick.clientWidth,
      ellipsis: getComputedStyle(nick).textOverflow,
      badge: initial.textContent,
      drawn: getComputedStyle(initial).textTransform,
    };
  });
  assert.deepEqual(corner, { width: 180, cut: true, ellipsis: 'ellipsis', badge: 'о', drawn: 'uppercase' });
  await launcher.shot('title-long-nick');
});

pageTest('in sign-in mode the tabs and corner are invisible but keep their place', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: signedIn });
  const places = [['nav', 'box', { x: 0, y: 0, height: 0 }], ['.window.close', 'box', { x: 0, y: 0 }], ['.window:not(.close)', 'box', { x: 0, y: 0 }]];
  const before = await measure(page, places);
  await launcher.push({ phase: 'ready', account: { nick: null } });
  const after = await measure(page, places);
  assert.deepEqual(after, before);
  await check(page, [
    ['nav', 'visibility', 'hidden'],
    ['#who', 'visibility', 'hidden'],
    ['.hero', 'display', 'none'],
    ['.side', 'display', 'none'],
    ['header', 'box', { height: 68 }],
    ['#auth', 'z-index', '5'],
    ['.panel', 'box', { x: 52, width: 448 }],
    ['#login-nick', 'box', { height: 46 }],
    ['#login .submit', 'box', { width: 366, height: 54 }],  // the panel's width less padding and border
    ['#login .submit', 'background-color', 'rgb(255, 176, 0)'],
    ['#login .reveal', 'box', { width: 44, height: 44 }],
  ]);
});

pageTest('an invalid input stays red while focused, and its hint turns red in place', async (launcher, page) => {
  await launcher.push({ phase: 'ready' });
  await page.click('[data-screen="register"]');
  const place = () => measure(page, [['#register .submit', 'box', { y: 0 }], ['#register-nick ~ small', 'box', { y: 0, height: 0 }]]);
  const resting = await place();
  await page.fill('#register-nick', '_x');
  await page.focus('#register-password');
  await page.focus('#register-nick');
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
  await check(page, [
    ['#register-nick', 'border-top-color', 'rgb(255, 122, 107)'],
    ['#register-nick', 'box-shadow', 'rgb(255, 122, 107) 0px 0px 0px 1px'],
    ['#register-nick ~ small', 'color', 'rgb(255, 138, 125)'],
  ]);
  assert.deepEqual(await place(), resting);
  // the register form's empty repeat hint keeps its line too
  await check(page, [['#register-repeat ~ small', 'box', { height: 18 }]]);
});

pageTest('under reduced motion everything appears at once', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: { nick: null } });
  await page.click('[data-screen="register"]');
  const moving = await page.evaluate(() => ({
    animations: document.getAnimations().length,
    panel: getComputedStyle(document.querySelector('.panel')).animationName,
    tab: getComputedStyle(document.querySelector('nav button'), '::after').transitionDuration,
    button: getComputedStyle(document.querySelector('#main')).transitionDuration,
  }));
  assert.deepEqual(moving, { animations: 0, panel: 'none', tab: '0s', button: '0s' });
}, { reducedMotion: 'reduce' });

// The wordmark and the mark as drawn: their view boxes, the crack's shift of
// the upper part, and both parts of the letters, as their clips cut them,
// inside the view box.
const drawings = [
  { file: 'logo.svg', view: '-4 -4 4674 671', shift: 'translate(66 4)', ground: null },
  { file: 'mark.svg', view: '0 0 878 878', shift: 'translate(59 19)', ground: { width: '878', height: '878', rx: '158', fill: '#141518' } },
];

pageTest('the wordmark and the mark keep their composition and their letters in view', async (launcher, page) => {
  for (const { file, ...expected } of drawings) {
    const drawn = await page.evaluate(async (name) => {
      const text = await (await fetch(name)).text();
      const svg = document.importNode(new DOMParser().parseFromString(text, 'image/svg+xml').documentElement, true);
      document.body.append(svg);
      try {
        const letters = svg.querySelector('g[fill]');
        const parts = [...letters.querySelectorAll('use')];
        const [x, y, width, height] = svg.getAttribute('viewBox').split(' ').map(Number);
        // Each part's outline box cut by its clip's box, in the view box's units.
        const inView = parts.every((part) => {
          const outline = part.getBBox();
          const clip = svg.querySelector(`${/#[^)]+/.exec(part.getAttribute('clip-path'))[0]} polygon`).getBBox();
          const left = Math.max(outline.x, clip.x);
          const top = Math.max(outline.y, clip.y);
          const right = Math.min(outline.x + outline.width, clip.x + clip.width);
          const bottom = Math.min(outline.y + outline.height, clip.y + clip.height);
          const toView = svg.getScreenCTM().inverse().multiply(part.getScreenCTM());
          return [[left, top], [right, bottom]].every(([px, py]) => {
            const point = new DOMPoint(px, py).matrixTransform(toView);
            return point.x >= x - 0.01 && point.y >= y - 0.01 && point.x <= x + width + 0.01 && point.y <= y + height + 0.01;
          });
        });
        const rect = svg.querySelector(':scope > rect');
        return {
          view: svg.getAttribute('viewBox'),
          inView,
          ink: letters.getAttribute('fill'),
          shift: parts[1]?.getAttribute('transform'),
          ground: rect && Object.fromEntries(['width', 'height', 'rx', 'fill'].map((key) => [key, rect.getAttribute(key)])),
        };
      } finally {
        svg.remove();
      }
    }, file);
    assert.deepEqual(drawn, { ...expected, inView: true, ink: '#f5f4f1' }, file);
  }
});

// The visual design as the player sees it in Chromium: where the blocks are
// drawn and how large, what lies on top, the colours on the screen, the faces
// the text is set in, what stays in place or out of sight in each state.
// Each test also saves the screenshots that are looked at by eye.
import assert from 'node:assert/strict';
import { pageTest, release, signedIn } from './harness.mjs';
import { colours, contrast, decodePng, fromHex, hex, parseRgb } from './screen.mjs';

const notes = [
  'Мосты теперь рушатся по-настоящему: пролёты ломаются по швам, обломки падают в воду и мешают судам.',
  'Ночная езда по окраинам стала темнее, фары выхватывают пыль.',
  'Шагоход ходит медленнее, но сносит больше.',
];

// Waits until the entrance animations have ended and the fonts are in.
const settle = (page) => page.evaluate(async () => {
  const entrances = document.getAnimations().filter((animation) => animation.effect.getTiming().iterations !== Infinity);
  await Promise.all(entrances.map((animation) => animation.finished));
  await document.fonts.ready;
});

// The drawn boxes of the selectors' first elements, to a tenth of a pixel.
const boxes = (page, selectors) => page.evaluate((list) => Object.fromEntries(list.map((selector) => {
  const box = document.querySelector(selector).getBoundingClientRect();
  const keys = ['x', 'y', 'width', 'height', 'right', 'bottom'];
  return [selector, Object.fromEntries(keys.map((key) => [key, Math.round(box[key] * 10) / 10]))];
})), selectors);

// Checks the named members of each box.
const checkBoxes = async (page, expected) => {
  const seen = await boxes(page, Object.keys(expected));
  for (const [selector, members] of Object.entries(expected)) {
    const picked = Object.fromEntries(Object.keys(members).map((key) => [key, seen[selector][key]]));
    assert.deepEqual(picked, members, selector);
  }
};

// For each selector, whether a click at the centre of its box reaches it (or
// something inside it) rather than something drawn over it.
const onTop = (page, selectors) => page.evaluate((list) => Object.fromEntries(list.map((selector) => {
  const element = document.querySelector(selector);
  const box = element.getBoundingClientRect();
  return [selector, element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2))];
})), selectors);

// The page as drawn now.
const screen = async (page) => decodePng(await page.screenshot({ animations: 'disabled' }));

// The families Chromium drew the element's text with, as the font files name them.
const drawnFonts = async (page, selector) => {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((font) => `${font.familyName}${font.isCustomFont ? ' (page font)' : ''}`);
  } finally {
    await cdp.detach();
  }
};

// The width the element's text takes on the screen, and the widths the same
// text, as shown, takes when set in each of the given fonts.
const textWidths = (page, selector, fonts, letterSpacing = 'normal') => page.evaluate(([query, list, spacing]) => {
  const element = document.querySelector(query);
  const range = document.createRange();
  range.selectNodeContents(element);
  const set = Object.fromEntries(list.map((font) => {
    const probe = document.createElement('span');
    probe.style.cssText = `position: fixed; white-space: pre; letter-spacing: ${spacing}`;
    probe.style.font = font;
    probe.textContent = element.innerText;
    document.body.append(probe);
    const { width } = probe.getBoundingClientRect();
    probe.remove();
    return [font, Math.round(width * 10) / 10];
  }));
  return { drawn: Math.round(range.getBoundingClientRect().width * 10) / 10, set };
}, [selector, fonts, letterSpacing]);

pageTest('the game view is laid out as designed, with its fonts loaded', async (launcher, page) => {
  await launcher.push({ phase: 'ready', installed: release('1.3.07.1530', notes), account: signedIn });
  await settle(page);
  await checkBoxes(page, {
    header: { x: 0, y: 0, width: 1180, height: 68 },
    '.mark': { x: 28, y: 18, width: 32, height: 32 },
    '.window.close': { x: 1134, y: 0, width: 46, height: 36 },
    '.window:not(.close)': { x: 1088, y: 0, width: 46, height: 36 },
    '.hero': { x: 52, width: 520, bottom: 680 },
    '.hero h1 img': { width: 440 },
    '#main': { width: 272, height: 62 },
    '.folder': { width: 62, height: 62 },
    '.side': { right: 1140, bottom: 680, width: 372 },
    '.tg-badge': { width: 30, height: 30 },
    '.fresh img': { width: 112, height: 76 },
  });
  // The hero and the cards sit side by side inside the window; the folder
  // button stands in the main button's row, to its right.
  const placed = await boxes(page, ['.hero', '.side', '#main', '.folder']);
  const inside = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
  for (const box of [placed['.hero'], placed['.side']]) {
    assert.ok(box.x >= 0 && box.y >= 68 && box.right <= inside.width && box.bottom <= inside.height, JSON.stringify(box));
  }
  assert.ok(placed['.hero'].right < placed['.side'].x, 'the hero and the cards overlap');
  assert.equal(placed['.folder'].y, placed['#main'].y);
  assert.ok(placed['.folder'].x >= placed['#main'].right + 10, 'the folder button is not beside the main button');
  // The title bar lies over the game view: its buttons take the clicks.
  assert.deepEqual(await onTop(page, ['nav [data-view="news"]', '#who button', '.window.close', '.window:not(.close)', '.mark']), {
    'nav [data-view="news"]': true, '#who button': true, '.window.close': true, '.window:not(.close)': true, '.mark': true,
  });

  // Colours as drawn: the amber main button with its dark word, the blue
  // Telegram card, the grey status line readable over the video.
  const drawn = await screen(page);
  const main = colours(drawn, placed['#main']);
  assert.deepEqual([main.most, main.darkest], ['#ffb000', '#17120a']);
  assert.ok(contrast(fromHex(main.darkest), fromHex(main.most)) >= 7, 'the main button word is hard to read');
  const telegram = (await boxes(page, ['.link-card.tg']))['.link-card.tg'];
  assert.equal(colours(drawn, { ...telegram, x: telegram.x + 4, width: 8 }).most, '#229ed9');
  const status = await page.evaluate(() => {
    const line = document.querySelector('#status');
    const range = document.createRange();
    range.selectNodeContents(line);
    const text = range.getBoundingClientRect();
    return { colour: getComputedStyle(line).color, text: { x: text.x, y: text.y, width: text.width, height: text.height } };
  });
  assert.equal(status.colour, 'rgb(169, 170, 175)');
  const behind = colours(drawn, { ...status.text, x: status.text.x + status.text.width + 4, width: 40 });
  assert.ok(contrast(parseRgb(status.colour), fromHex(behind.lightest)) >= 4.5, `the status line over ${behind.lightest}`);

  // The faces: the display face on the main button, in capitals at weight
  // 800, and the text face for everything else.
  assert.deepEqual(await drawnFonts(page, '#main'), ['Sofia Sans Extra Condensed (page font)']);
  assert.deepEqual(await drawnFonts(page, '#status'), ['Sofia Sans (page font)']);
  const word = await page.evaluate(() => ({ shown: document.querySelector('#main').innerText, text: document.querySelector('#main').textContent }));
  assert.deepEqual(word, { shown: 'ИГРАТЬ', text: 'Играть' });
  const heavy = '800 27px "Sofia Sans Extra Condensed"';
  const lighter = '600 27px "Sofia Sans Extra Condensed"';
  const widths = await textWidths(page, '#main', [heavy, lighter], '1.35px');
  assert.ok(Math.abs(widths.drawn - widths.set[heavy]) < 0.5 && Math.abs(widths.drawn - widths.set[lighter]) > 1, JSON.stringify(widths));
  const fonts = await page.evaluate(async () => {
    const wanted = ['400 15px "Sofia Sans"', '700 15px "Sofia Sans"', '800 27px "Sofia Sans Extra Condensed"'];
    const loaded = [];
    for (const font of wanted) {
      loaded.push(...(await document.fonts.load(font, 'Играть Play')).map((face) => `${face.family} ${face.status}`));
    }
    return [...new Set(loaded)].sort();
  });
  assert.deepEqual(fonts, ['Sofia Sans Extra Condensed loaded', 'Sofia Sans loaded']);

  // However tall the content, the wheel does not scroll the window.
  await page.evaluate(() => {
    const tall = document.createElement('div');
    tall.id = 'tall';
    tall.style.height = '3000px';
    document.body.append(tall);
  });
  await page.mouse.move(600, 300);
  await page.mouse.wheel(0, 800);
  await page.waitForTimeout(200);
  const scrolled = await page.evaluate(() => {
    const seen = scrollY + document.body.scrollTop;
    document.querySelector('#tall').remove();
    return seen;
  });
  assert.equal(scrolled, 0);

  // The game view's text cannot be selected by a double click.
  await page.dblclick('.tag');
  assert.equal(await page.evaluate(() => getSelection().toString()), '');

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
  // Running text is the text face at 15px; the notes, unlike the game view,
  // can be selected.
  assert.deepEqual(await drawnFonts(page, '#news-when'), ['Sofia Sans (page font)']);
  const running = await textWidths(page, '#news-when', ['400 15px "Sofia Sans"', '400 14px "Sofia Sans"', '400 16px "Sofia Sans"']);
  assert.equal(running.drawn, running.set['400 15px "Sofia Sans"'], JSON.stringify(running));
  assert.notEqual(running.drawn, running.set['400 14px "Sofia Sans"']);
  assert.notEqual(running.drawn, running.set['400 16px "Sofia Sans"']);
  await page.dblclick('#notes li');
  assert.notEqual(await page.evaluate(() => getSelection().toString()), '');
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
    await settle(page);
    await checkBoxes(page, { '.hero': { bottom: 680 }, '.actions': { height: 62 }, '#status': { height: 22 } });
    await launcher.shot(`game-${phase}`);
  }
}, { account: signedIn });

pageTest('a long nick is cut at 180px with an ellipsis and its badge shows the first letter in capitals', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: { nick: 'очень_длинный_ник_игрока' } });
  await settle(page);
  const corner = await page.evaluate(() => {
    const nick = document.querySelector('#nick');
    const initial = document.querySelector('#who .initial');
    return {
      width: nick.getBoundingClientRect().width,
      cut: nick.scrollWidth > nick.clientWidth,
      badge: initial.textContent,
      shown: initial.innerText,
    };
  });
  assert.deepEqual(corner, { width: 180, cut: true, badge: 'о', shown: 'О' });
  // The cut end is drawn as an ellipsis: the nick's letters (its light
  // pixels) end otherwise than the same nick merely clipped, and start the
  // same. The video behind is hidden meanwhile: its frames would differ.
  await page.evaluate(() => { document.querySelector('#game .backdrop').style.visibility = 'hidden'; });
  const nick = (await boxes(page, ['#nick']))['#nick'];
  const drawnAs = async (overflow) => {
    await page.evaluate((value) => { document.querySelector('#nick').style.textOverflow = value; }, overflow);
    const drawn = await screen(page);
    const part = (from, to) => {
      const pixels = [];
      for (let y = Math.ceil(nick.y); y < Math.floor(nick.bottom); y += 1) {
        for (let x = Math.ceil(nick.x + from); x < Math.floor(nick.x + to); x += 1) {
          pixels.push(Math.min(...drawn.at(x, y)) > 0x60 ? 1 : 0);
        }
      }
      return pixels.join();
    };
    return { start: part(0, 120), end: part(160, 180) };
  };
  const shown = await drawnAs('');
  const clipped = await drawnAs('clip');
  await drawnAs('');
  await page.evaluate(() => { document.querySelector('#game .backdrop').style.visibility = ''; });
  assert.equal(shown.start, clipped.start);
  assert.notEqual(shown.end, clipped.end);
  await launcher.shot('title-long-nick');
});

pageTest('in sign-in mode the tabs and corner are invisible but keep their place', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: signedIn });
  await settle(page);
  // (the tab row's width is the room the corner leaves it)
  const places = { nav: ['x', 'y', 'height'], '.window.close': ['x', 'y'], '.window:not(.close)': ['x', 'y'] };
  const place = async () => {
    const seen = await boxes(page, Object.keys(places));
    return Object.fromEntries(Object.entries(places).map(([selector, keys]) => [selector, keys.map((key) => seen[selector][key])]));
  };
  const before = await place();
  await launcher.push({ phase: 'ready', account: { nick: null } });
  await settle(page);
  assert.deepEqual(await place(), before);
  // Tabs and corner are not drawn and take no clicks; hero and cards are gone.
  const seen = await page.evaluate(() => Object.fromEntries(['nav', 'nav button', '#who', '.hero', '.side'].map((selector) => {
    const element = document.querySelector(selector);
    const box = element.getBoundingClientRect();
    return [selector, { visible: element.checkVisibility({ visibilityProperty: true }), size: box.width * box.height > 0 }];
  })));
  assert.deepEqual(seen, {
    nav: { visible: false, size: true },
    'nav button': { visible: false, size: true },
    '#who': { visible: false, size: false },
    '.hero': { visible: false, size: false },
    '.side': { visible: false, size: false },
  });
  // The overlay covers the game view; the window buttons stay on top of it.
  const top = await onTop(page, ['nav button', '#auth', '.window.close', '.window:not(.close)']);
  assert.deepEqual(top, { 'nav button': false, '#auth': true, '.window.close': true, '.window:not(.close)': true });
  await checkBoxes(page, {
    header: { height: 68 },
    '.panel': { x: 52, width: 448 },
    '#login-nick': { height: 46 },
    '#login .submit': { width: 366, height: 54 },  // the panel's width less padding and border
    '#login .reveal': { width: 44, height: 44 },
  });
  // The eye sits inside the password field, at its right end.
  const field = await boxes(page, ['#login-password', '#login .reveal']);
  const [input, reveal] = [field['#login-password'], field['#login .reveal']];
  assert.ok(reveal.x > input.x && reveal.y > input.y && reveal.right < input.right && reveal.bottom < input.bottom, JSON.stringify(field));
  assert.ok(input.right - reveal.right <= 2, JSON.stringify(field));
  const submit = (await boxes(page, ['#login .submit']))['#login .submit'];
  assert.equal(colours(await screen(page), submit).most, '#ffb000');
});

pageTest('an invalid input stays red while focused, and its hint turns red in place', async (launcher, page) => {
  await launcher.push({ phase: 'ready' });
  await page.click('[data-screen="register"]');
  await settle(page);
  const place = () => boxes(page, ['#register .submit', '#register-nick ~ small']);
  const resting = await place();
  await page.fill('#register-nick', '_x');
  await page.focus('#register-password');
  await page.focus('#register-nick');
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
  // Across the field's top edge, outside in: the 1px ring around the field,
  // then its 1px border, both red, over the panel's dark ground.
  const input = (await boxes(page, ['#register-nick']))['#register-nick'];
  const drawn = await screen(page);
  const middle = input.x + input.width / 2;
  const edge = [-3, -2, -1, 0, 1].map((step) => hex(drawn.at(middle, input.y + step)));
  assert.deepEqual(edge.slice(2, 4), ['#ff7a6b', '#ff7a6b'], edge.join(' '));
  assert.notEqual(edge[1], '#ff7a6b', edge.join(' '));
  assert.notEqual(edge[4], '#ff7a6b', edge.join(' '));
  const hint = await page.evaluate(() => getComputedStyle(document.querySelector('#register-nick ~ small')).color);
  assert.equal(hint, 'rgb(255, 138, 125)');
  const panel = (await boxes(page, ['.panel']))['.panel'];
  const ground = colours(drawn, { x: panel.x + 8, y: input.y, width: 16, height: 40 }).most;
  assert.ok(contrast(parseRgb(hint), fromHex(ground)) >= 4.5, ground);
  assert.deepEqual(await place(), resting);
  // the register form's empty repeat hint keeps its line too
  await checkBoxes(page, { '#register-repeat ~ small': { height: 18 } });
});

pageTest('under reduced motion everything appears at once', async (launcher, page) => {
  await launcher.push({ phase: 'ready', account: { nick: null } });
  await page.click('[data-screen="register"]');
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  // A tab's underline and the main button's hover shade are there at once.
  await launcher.push({ phase: 'ready', installed: release('1.3.07.1530', notes), account: signedIn });
  await page.click('nav [data-view="settings"]');
  const tab = await page.evaluate(() => ({
    animations: document.getAnimations().length,
    underline: getComputedStyle(document.querySelector('nav [data-view="settings"]'), '::after').transform,
  }));
  assert.deepEqual(tab, { animations: 0, underline: 'matrix(1, 0, 0, 1, 0, 0)' });
  await page.click('nav [data-view="game"]');
  await page.hover('#main');
  const button = await page.evaluate(() => ({
    animations: document.getAnimations().length,
    face: getComputedStyle(document.querySelector('#main')).backgroundColor,
  }));
  assert.deepEqual(button, { animations: 0, face: 'rgb(255, 194, 56)' });
}, { reducedMotion: 'reduce' });

// The wordmark and the mark as drawn: their proportions, the crack's shift of
// the upper part, both parts of the letters, as their clips cut them, inside
// the view box, the letters' ink, and the mark's rounded ground.
pageTest('the wordmark and the mark keep their composition and their letters in view', async (launcher, page) => {
  const drawings = [
    { file: 'logo.svg', ratio: 4674 / 671, shift: [66, 4] },
    { file: 'mark.svg', ratio: 1, shift: [59, 19] },
  ];
  for (const { file, ...expected } of drawings) {
    const drawn = await page.evaluate(async (name) => {
      const text = await (await fetch(name)).text();
      const svg = document.importNode(new DOMParser().parseFromString(text, 'image/svg+xml').documentElement, true);
      document.body.append(svg);
      try {
        const letters = svg.querySelector('g[fill]');
        const parts = [...letters.querySelectorAll('use')];
        const view = svg.viewBox.baseVal;
        const toView = (part) => svg.getScreenCTM().inverse().multiply(part.getScreenCTM());
        // Each part's outline box cut by its clip's box, in the view box's units.
        const inView = parts.every((part) => {
          const outline = part.getBBox();
          const clip = svg.querySelector(`${/#[^)]+/.exec(part.getAttribute('clip-path'))[0]} polygon`).getBBox();
          const left = Math.max(outline.x, clip.x);
          const top = Math.max(outline.y, clip.y);
          const right = Math.min(outline.x + outline.width, clip.x + clip.width);
          const bottom = Math.min(outline.y + outline.height, clip.y + clip.height);
          return [[left, top], [right, bottom]].every(([px, py]) => {
            const point = new DOMPoint(px, py).matrixTransform(toView(part));
            return point.x >= view.x - 0.01 && point.y >= view.y - 0.01
              && point.x <= view.x + view.width + 0.01 && point.y <= view.y + view.height + 0.01;
          });
        });
        // Where the upper part is drawn against the lower one.
        const [lower, upper] = parts.map(toView);
        return { ratio: view.width / view.height, inView, shift: [upper.e - lower.e, upper.f - lower.f].map(Math.round) };
      } finally {
        svg.remove();
      }
    }, file);
    assert.deepEqual(drawn, { ...expected, inView: true }, file);
  }
  // As the page shows them: the wordmark's letters in the page's ink; the
  // mark on a rounded dark square, drawn large over white to see its corner.
  await launcher.push({ phase: 'ready', account: signedIn });
  await settle(page);
  const logo = (await boxes(page, ['.hero h1 img']))['.hero h1 img'];
  assert.equal(Math.round(logo.height * 10) / 10, Math.round((440 * 671 / 4674) * 10) / 10);
  assert.equal(colours(await screen(page), logo).lightest, '#f5f4f1');
  await page.evaluate(() => new Promise((resolve, reject) => {
    const sheet = document.createElement('div');
    sheet.id = 'probe';
    sheet.style.cssText = 'position: fixed; inset: 0; z-index: 20; background: #fff';
    const mark = document.createElement('img');
    mark.style.cssText = 'width: 439px; height: 439px';
    mark.onload = resolve;
    mark.onerror = reject;
    mark.src = 'mark.svg';
    sheet.append(mark);
    document.body.append(sheet);
  }));
  const mark = await screen(page);
  // The corner circle of a 158/878 radius is 79px here: (15, 15) lies
  // outside it, (30, 30) inside; the ground reaches every edge's middle.
  const ground = [[30, 30], [219, 1], [1, 219], [437, 219], [219, 437]].map(([x, y]) => hex(mark.at(x, y)));
  assert.deepEqual({ corner: hex(mark.at(15, 15)), ground }, { corner: '#ffffff', ground: Array(5).fill('#141518') });
});

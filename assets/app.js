// The launcher page: renders each state the native side sends through
// launcher.state and posts the player's actions through window.ipc.
// It holds no launcher logic; the native side decides what every action does.
'use strict';

(() => {
  // Texts of the game and settings views.
  const LABELS = new Map([
    ['checking', 'Подожди'],
    ['install', 'Установить'],
    ['update', 'Обновить'],
    ['repair', 'Починить'],
    ['ready', 'Играть'],
    ['offline', 'Повторить'],
    ['running', 'Запущено'],
  ]);
  const STATUS_CHECKING = 'Проверяю версию';
  const STATUS_REPAIR = 'Файлы игры не совпали с выпущенными';
  const STATUS_DOWNLOADING = 'Качаю игру';
  const STATUS_RUNNING = 'Игра запущена, приятного разрушения';
  const NEWS_UNKNOWN = 'Появится, когда будет связь с сервером.';
  const NOT_INSTALLED = 'не установлена';
  const UNINSTALL_REST = 'Удалить';
  const UNINSTALL_SURE = 'Точно удалить?';
  const UNINSTALL_WINDOW_MS = 3000;
  const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня',
    'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];

  // Texts of the account screens.
  const NICK_LENGTH = 'От 3 до 16 знаков';
  const NICK_CHARACTERS = 'Только буквы, цифры и знаки _ - .';
  const NICK_START = 'Ник начинается с буквы или цифры';
  const PASSWORD_LENGTH = 'От 8 до 64 знаков';
  const PASSWORD_IS_NICK = 'Не должен совпадать с ником';
  const REPEAT_DIFFERS = 'Пароли не совпадают';
  const CODE_SHAPE = 'Код выглядит так: XXXX-XXXX';
  const CODE_REPEATED = 'Коды не должны повторяться';
  const FILL_ALL = 'Заполните все поля';
  const SHOW_PASSWORD = 'Показать пароль';
  const HIDE_PASSWORD = 'Скрыть пароль';

  // Backup codes: 30 characters, no I, L, O, U, 0 or 1 to misread.
  const CODE_CHARACTER = '[2-9A-HJKMNP-TV-Z]';
  const CODE = new RegExp(`^${CODE_CHARACTER}{4}-${CODE_CHARACTER}{4}$`);
  const NOT_CODE_CHARACTER = new RegExp(`[^${CODE_CHARACTER.slice(1, -1)}]`, 'g');
  const PASTED_CODE = new RegExp(`${CODE_CHARACTER}{4}[-\\s]?${CODE_CHARACTER}{4}`, 'g');

  const $ = (selector) => document.querySelector(selector);
  const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

  const send = (text) => {
    if (window.ipc && typeof window.ipc.postMessage === 'function') {
      window.ipc.postMessage(text);
    }
  };

  const text = (value) => (typeof value === 'string' ? value : '');
  const length = (value) => [...value].length;  // code points, not UTF-16 units

  // "1.3.07.1530" reads as 7 марта, 15:30; anything else is shown as it is.
  const when = (version) => {
    if (version === undefined || version === null) {
      return '';
    }
    const parts = /^(\d+)\.(\d+)\.(\d+)\.(\d\d)(\d\d)$/.exec(String(version));
    const month = parts && MONTHS[Number(parts[2]) - 1];
    if (!month) {
      return String(version);
    }
    const day = parts[3].replace(/^0+(?=\d)/, '');
    return `${day} ${month}, ${parts[4]}:${parts[5]}`;
  };

  // Decimal megabytes with one decimal and a comma: 1234567 reads 1,2.
  const mb = (bytes) => {
    const tenths = Math.round((Number(bytes) || 0) / 100000);
    return (tenths / 10).toFixed(1).replace('.', ',');
  };

  // ---- game, news and settings views ----

  const main = $('#main');
  const progress = $('#progress');
  const percent = $('#percent');
  const meter = $('.meter');
  const fill = $('.meter i');
  const speedLine = $('#speed');
  const status = $('#status');
  const notes = $('#notes');
  const freshCard = $('.fresh');
  const freshTitle = $('#fresh-title');
  const fresh = $('#fresh');
  const newsWhen = $('#news-when');
  const path = $('#path');
  const versions = $('#versions');
  const verify = $('#verify');
  const uninstall = $('#uninstall');

  const calm = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const verifyDescription = verify.textContent;
  let playing = false;
  let uninstallTimer = null;
  let lastPhase = '';

  const release = (value) => (value && typeof value === 'object' ? value : null);

  const defaultStatus = (s) => {
    const latest = release(s.latest);
    const have = release(s.installed);
    switch (s.phase) {
      case 'checking': return STATUS_CHECKING;
      case 'install': return latest ? `Игра еще не стоит, качать ${mb(latest.size)} МБ` : '';
      case 'update': return latest ? `Вышло обновление от ${when(latest.version)}, ${mb(latest.size)} МБ` : '';
      case 'repair': return STATUS_REPAIR;
      case 'ready': return have ? `Версия от ${when(have.version)}` : '';
      case 'downloading': return STATUS_DOWNLOADING;
      case 'running': return STATUS_RUNNING;
      default: return '';  // "offline": the native side words it in message
    }
  };

  const renderProgress = (s) => {
    const done = Number(s.done) || 0;
    const total = Number(s.total) || 0;
    const speed = Number(s.speed) || 0;
    // A done past the total would otherwise overfill the meter.
    const fraction = total > 0 ? Math.min(Math.max(done / total, 0), 1) : 0;
    // From the byte counts, not the fraction: 0.29 * 100 floors to 28.
    const whole = total > 0 ? Math.floor(Math.min(Math.max(done, 0), total) * 100 / total) : 0;
    percent.textContent = `${whole}%`;
    fill.style.transform = `scaleX(${fraction})`;
    meter.setAttribute('aria-valuenow', String(whole));
    const left = speed > 0 ? Math.ceil(Math.max(total - done, 0) / speed) : 0;
    speedLine.textContent = `${mb(done)} из ${mb(total)} МБ, ${mb(speed)} МБ/с`
      + (left !== 0 ? `, осталось ${left} с` : '');
  };

  const renderNotes = (s) => {
    const shown = release(s.latest) || release(s.installed);
    const list = shown && Array.isArray(shown.notes) ? shown.notes : [];
    notes.replaceChildren(...list.map((note) => {
      const item = document.createElement('li');
      item.textContent = String(note);
      return item;
    }));
    freshCard.hidden = list.length === 0;
    freshTitle.textContent = list.length ? `Что нового, ${when(shown.version)}` : '';
    fresh.textContent = list.length ? String(list[0]) : '';
    newsWhen.textContent = shown ? `Сборка от ${when(shown.version)}` : NEWS_UNKNOWN;
  };

  const render = (s) => {
    if (!s || typeof s !== 'object') {
      return;
    }
    const closed = s.account && typeof s.account === 'object' && renderAccount(s.account);
    const busy = s.phase === 'downloading';
    if (LABELS.has(s.phase)) {
      main.textContent = LABELS.get(s.phase);
    }
    main.disabled = s.phase === 'checking' || s.phase === 'running';
    main.hidden = busy;
    progress.hidden = !busy;
    status.textContent = text(s.message) || defaultStatus(s);
    if (busy) {
      renderProgress(s);
    }
    renderNotes(s);
    path.textContent = text(s.path);
    const have = release(s.installed);
    versions.textContent = `Игра: ${have ? when(have.version) : NOT_INSTALLED}. Лаунчер: ${text(s.launcher)}.`;
    if (text(s.verify)) {
      verify.textContent = s.verify;
    } else if (lastPhase === 'downloading' && !busy) {
      // The native side empties verify when an install replaced the file:
      // whatever the row said described the file before.
      verify.textContent = verifyDescription;
    }
    lastPhase = s.phase;
    if (closed) {
      // The focus was in the overlay; it goes where the player goes on,
      // the game tab when the main button cannot take it.
      (main.disabled || main.hidden ? $('nav [data-view="game"]') : main).focus();
    }
    const running = s.phase === 'running';
    if (running !== playing) {
      playing = running;
      checkVideos();
    }
  };

  // Videos play only where they can be seen, so that nothing decodes while
  // the game runs, the window is minimised or the view is elsewhere. One
  // that cannot be seen also lets go of its source, and with it of its
  // decoder and frames, tens of megabytes each: at once while the game runs
  // or the window is minimised, after a while when only the view changed
  // (a view switched back and forth keeps its video). Its poster shows
  // meanwhile; the file comes from memory again.
  const UNLOAD_AFTER_MS = 20000;
  const unloadTimers = new Map();

  const unload = (video) => {
    unloadTimers.delete(video);
    if (video.getAttribute('src')) {
      video.dataset.src = video.getAttribute('src');
      video.removeAttribute('src');
      video.load();
    }
  };

  const checkVideos = () => {
    for (const video of $$('video')) {
      const view = video.closest('.view');
      const away = playing || document.hidden;
      const visible = !calm && !away && !(view && view.hidden);
      if (visible) {
        clearTimeout(unloadTimers.get(video));
        unloadTimers.delete(video);
        if (video.dataset.src) {
          video.src = video.dataset.src;
          delete video.dataset.src;
        }
        if (video.paused) {
          video.play()?.catch(() => {});
        }
      } else {
        video.pause();
        if (away || calm) {
          clearTimeout(unloadTimers.get(video));
          unload(video);
        } else if (!unloadTimers.has(video)) {
          unloadTimers.set(video, setTimeout(() => unload(video), UNLOAD_AFTER_MS));
        }
      }
    }
  };

  const showView = (name) => {
    for (const tab of $$('[data-view]')) {
      if (tab.dataset.view === name) {
        tab.setAttribute('aria-current', 'page');
      } else {
        tab.removeAttribute('aria-current');
      }
    }
    for (const view of $$('main > .view')) {
      view.hidden = view.id !== name;
    }
    checkVideos();
  };

  const restUninstall = () => {
    clearTimeout(uninstallTimer);
    uninstallTimer = null;
    uninstall.textContent = UNINSTALL_REST;
    uninstall.classList.remove('sure');
  };

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && uninstallTimer !== null) {
      restUninstall();
    }
  });

  uninstall.addEventListener('click', () => {
    if (uninstallTimer === null) {
      uninstall.textContent = UNINSTALL_SURE;
      uninstall.classList.add('sure');
      uninstallTimer = setTimeout(restUninstall, UNINSTALL_WINDOW_MS);
    } else {
      restUninstall();
      send('uninstall');
    }
  });

  // ---- account overlay ----

  const auth = $('#auth');
  const who = $('#who');
  const initial = $('#who .initial');
  const nickLabel = $('#nick');
  const noteLine = $('#note');
  const codeList = $('#code-list');
  const kept = $('#kept');
  const keptDone = $('#kept-done');
  const saveCodes = $('[data-act="save_codes"]');
  const forms = $$('#auth form');
  const screens = $$('#auth .screen');

  let screen = '';
  let pending = null;
  let lastAnswers;  // none before the first state
  let lastNick = '';

  const nickOf = (form) => form.elements.namedItem('nick');
  const passwordOf = (form) => form.elements.namedItem('password');
  const errorLine = (form) => form.querySelector('.error');
  const codeInputs = (form) => $$('input.code', form);

  const rules = {
    nick(input) {
      const nick = input.value.trim();
      if (length(nick) < 3 || length(nick) > 16) {
        return NICK_LENGTH;
      }
      if (!/^[\p{Alphabetic}0-9_.-]+$/u.test(nick)) {
        return NICK_CHARACTERS;
      }
      return /^[\p{Alphabetic}0-9]/u.test(nick) ? '' : NICK_START;
    },
    password(input) {
      const password = input.value;
      if (length(password) < 8 || length(password) > 64) {
        return PASSWORD_LENGTH;
      }
      const nick = nickOf(input.form).value.trim();
      return password.toLowerCase() === nick.toLowerCase() ? PASSWORD_IS_NICK : '';
    },
    repeat(input) {
      return input.value === passwordOf(input.form).value ? '' : REPEAT_DIFFERS;
    },
    code(input) {
      if (!CODE.test(input.value)) {
        return CODE_SHAPE;
      }
      const twin = codeInputs(input.form).some((other) => other !== input && other.value === input.value);
      return twin ? CODE_REPEATED : '';
    },
  };

  const checked = (root) => $$('[data-rule]', root);
  const touch = (input) => { input.dataset.touched = ''; };

  // One field at a time: the hint shows the first failing message of its
  // inputs; an input not yet touched is never judged.
  const checkForm = (form) => {
    for (const field of $$('.field', form)) {
      const inputs = checked(field);
      const hint = field.querySelector('small');
      if (!hint) {
        continue;
      }
      let message = '';
      for (const input of inputs) {
        const failure = 'touched' in input.dataset ? rules[input.dataset.rule](input) : '';
        input.setAttribute('aria-invalid', failure ? 'true' : 'false');
        message ||= failure;
      }
      hint.textContent = message || hint.dataset.hint;
      hint.classList.toggle('bad', message !== '');
    }
  };

  const setBusy = (form, busy) => {
    for (const control of $$('input, button', form)) {
      control.disabled = busy;
    }
    form.querySelector('.submit').classList.toggle('busy', busy);
    form.setAttribute('aria-busy', busy ? 'true' : 'false');
  };

  const revealPasswords = (form, shown) => {
    for (const input of $$('input[name="password"], input[name="repeat"]', form)) {
      input.type = shown ? 'text' : 'password';
    }
    for (const button of $$('.reveal', form)) {
      button.setAttribute('aria-pressed', shown ? 'true' : 'false');
      button.setAttribute('aria-label', shown ? HIDE_PASSWORD : SHOW_PASSWORD);
    }
  };

  // Leaves no password, mark or message behind.
  const resetForm = (form) => {
    for (const input of $$('input', form)) {
      input.value = '';
      delete input.dataset.touched;
    }
    revealPasswords(form, false);
    errorLine(form).textContent = '';
    checkForm(form);
  };

  const firstEmpty = (root) => $$('input', root).find((input) => input.value === '')
    || root.querySelector('.submit');

  const showScreen = (name, { focus = true } = {}) => {
    const left = screens.find((element) => element.id === screen);
    const target = screens.find((element) => element.id === name);
    for (const element of screens) {
      element.hidden = element !== target;
    }
    if (target.tagName === 'FORM') {
      errorLine(target).textContent = '';
      const carried = left && left !== target && left.tagName === 'FORM' ? nickOf(left).value : '';
      if (carried.trim() !== '' && nickOf(target).value === '') {
        nickOf(target).value = carried;
      }
    }
    screen = name;
    if (focus) {
      firstEmpty(target)?.focus();
    }
  };

  const fieldToFix = (form, error) => {
    const words = error.toLowerCase();
    if (words.includes('код') && codeInputs(form).length) {
      return codeInputs(form)[0];
    }
    if (words.includes('пароль')) {
      return passwordOf(form);
    }
    return words.includes('ник') ? nickOf(form) : passwordOf(form);
  };

  const answerArrived = (error) => {
    const form = pending;
    pending = null;
    setBusy(form, false);
    if (error) {
      errorLine(form).textContent = error;
      const input = fieldToFix(form, error);
      input.focus();
      input.select();
    } else {
      forms.forEach(resetForm);
    }
  };

  const showCodes = (codes) => {
    codeList.replaceChildren(...codes.map((code) => {
      const item = document.createElement('li');
      item.textContent = String(code);
      return item;
    }));
    kept.checked = false;
    keptDone.disabled = true;
    showScreen('codes', { focus: false });
    saveCodes.focus();
  };

  function renderAccount(account) {
    const nick = text(account.nick);
    const codes = Array.isArray(account.codes) ? account.codes : [];
    const open = account.on === true && (nick === '' || codes.length > 0);
    const wasOpen = !auth.hidden;
    const opening = open && !wasOpen;
    const closing = !open && wasOpen;

    auth.hidden = !open;
    document.body.classList.toggle('signin', open);
    who.hidden = !(account.on === true && nick !== '');
    if (nick !== '') {
      nickLabel.textContent = nick;
      initial.textContent = [...nick][0];
    }
    noteLine.textContent = text(account.note);

    const fresh = lastAnswers !== undefined && account.answers !== lastAnswers;
    lastAnswers = account.answers;
    if (fresh && pending) {
      answerArrived(text(account.error));
    }

    const codesShown = wasOpen && screen === 'codes';
    if (codes.length > 0) {
      if (!codesShown) {
        showCodes(codes);
      }
    } else if (opening || (open && screen === 'codes')) {
      const login = $('#login');
      if (lastNick !== '') {
        nickOf(login).value = lastNick;
      }
      showScreen('login');
    }
    if (opening) {
      showView('game');
    }
    if (closing) {
      forms.forEach(resetForm);
    }
    if (nick !== '') {
      lastNick = nick;
    }
    return closing;
  }

  // Upper-cased, foreign characters dropped, cut to 8, hyphen after the 4th.
  const tidyCode = (value) => {
    const code = value.toUpperCase().replace(NOT_CODE_CHARACTER, '').slice(0, 8);
    return code.length > 4 ? `${code.slice(0, 4)}-${code.slice(4)}` : code;
  };

  const submit = (form) => {
    if (pending) {
      return;
    }
    checked(form).forEach(touch);
    checkForm(form);
    const inputs = $$('input', form);
    const invalid = inputs.find((input) => input.getAttribute('aria-invalid') === 'true');
    const empty = inputs.find((input) => input.value.trim() === '');
    errorLine(form).textContent = !invalid && empty ? FILL_ALL : '';
    const offending = invalid || empty;
    if (offending) {
      offending.focus();
      return;
    }
    const request = { do: form.id, nick: nickOf(form).value.trim(), password: passwordOf(form).value };
    if (form.id === 'recover') {
      request.codes = codeInputs(form).map((input) => input.value);
    }
    pending = form;
    setBusy(form, true);
    send(JSON.stringify(request));
  };

  const pasteCodes = (event) => {
    const input = event.target;
    const pasted = (event.clipboardData?.getData('text') ?? '').toUpperCase();
    const pieces = pasted.match(PASTED_CODE) ?? [];
    if (pieces.length < 2) {
      return;  // the typing rule tidies an ordinary paste
    }
    event.preventDefault();
    const inputs = codeInputs(input.form);
    const start = inputs.indexOf(input);
    pieces.slice(0, inputs.length - start).forEach((piece, index) => {
      const target = inputs[start + index];
      target.value = tidyCode(piece);
      touch(target);
    });
    checkForm(input.form);
    firstEmpty(input.form)?.focus();
  };

  for (const form of forms) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      submit(form);
    });
    form.addEventListener('input', (event) => {
      const input = event.target;
      const atEnd = input.selectionStart === input.value.length && input.selectionEnd === input.value.length;
      if (input.classList.contains('code') && atEnd) {
        input.value = tidyCode(input.value);
      }
      checkForm(form);
    });
    form.addEventListener('focusout', (event) => {
      const input = event.target;
      if (input.matches('[data-rule]') && input.value !== '') {
        touch(input);
      }
      checkForm(form);
    });
    for (const input of codeInputs(form)) {
      input.addEventListener('paste', pasteCodes);
    }
    for (const button of $$('.reveal', form)) {
      button.addEventListener('click', () => {
        revealPasswords(form, button.getAttribute('aria-pressed') !== 'true');
      });
    }
    checkForm(form);
  }

  kept.addEventListener('change', () => {
    keptDone.disabled = !kept.checked;
  });

  // ---- wiring shared by both halves ----

  document.addEventListener('click', (event) => {
    const target = event.target.closest('[data-act], [data-view], [data-go], [data-screen]');
    if (!target || target.disabled) {
      return;
    }
    if (target.dataset.act) {
      send(target.dataset.act);
    } else if (target.dataset.view || target.dataset.go) {
      showView(target.dataset.view || target.dataset.go);
    } else {
      showScreen(target.dataset.screen);
    }
  });

  // Only a press on a drag area itself moves the window, never one on a
  // tab or button inside it.
  document.addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.target instanceof Element && event.target.hasAttribute('data-drag')) {
      send('drag');
    }
  });

  // Text inputs and the backup codes keep their menu for pasting and copying.
  document.addEventListener('contextmenu', (event) => {
    const keeps = event.target instanceof Element
      && event.target.closest('input:not([type="checkbox"]), textarea, #code-list');
    if (!keeps) {
      event.preventDefault();
    }
  });

  document.addEventListener('visibilitychange', checkVideos);

  window.launcher = { state: render };
  checkVideos();
  send('ready');
})();

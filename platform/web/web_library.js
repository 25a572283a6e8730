// The page side of the browser backend (web_backend.cpp): the window's elements, input, the
// dialogs, the clock and the sleeps. Input is queued here and taken by the program when it pumps,
// so no program code ever runs from inside a browser event handler.
//
// The page (kestrin.html) provides an element with id "kestrin"; everything else is made here.
// window.kestrin exposes what the page has shown, for the page itself and for tests: presents;
// for the latest few thousand frames, frameTimes (when each was shown), frameWork (the program's
// time from waking to showing it, -1 when unknown) and frameCopy (the copy onto the canvas), all in
// ms; title and titleUpdates (how often the program set it); dialogs (their captions); exited (the
// exit code once the program has ended).

mergeInto(LibraryManager.library, {
  $KESTRIN: {
    root: null,
    events: [],
    wake: null,           // wakes a wait early when input arrives
    channel: null,        // MessageChannel: a task that is not clamped like setTimeout(0)
    channelQueue: [],
    windowToken: 0,
    canvas: null,
    context: null,
    image: null,
    menus: [],            // [{bar, popup, entry, items: [{element, entry}]}]
    openMenu: -1,
    dialogs: {},          // token → element
    scale: 1,
    status: null,

    EVENT_COMMAND: 1, EVENT_CLOSE: 2, EVENT_KEY: 3, EVENT_CHARACTER: 4,
    EVENT_DIALOG_COMMAND: 5, EVENT_REPAINT: 6,
    FRAME_HISTORY: 4000,

    post: function(kind, token, value, flag) {
      KESTRIN.events.push([kind, token, value | 0, flag ? 1 : 0]);
      if (KESTRIN.wake) {
        var wake = KESTRIN.wake;
        KESTRIN.wake = null;
        wake();
      }
    },

    // Runs fn in a task of its own, as soon as the browser has handled what is pending.
    soon: function(fn) {
      if (!KESTRIN.channel) {
        KESTRIN.channel = new MessageChannel();
        KESTRIN.channel.port1.onmessage = function() {
          var fn = KESTRIN.channelQueue.shift();
          if (fn) fn();
        };
      }
      KESTRIN.channelQueue.push(fn);
      KESTRIN.channel.port2.postMessage(0);
    },

    // Calls done() once `ms` have passed, or at once when input arrives and `early` is set.
    // Between checks the page handles its events and draws.
    after: function(ms, early, done) {
      var deadline = performance.now() + ms;
      var finished = false;
      var finish = function() {
        if (finished) return;
        finished = true;
        KESTRIN.wake = null;
        done();
      };
      if (early) {
        if (KESTRIN.events.length) { KESTRIN.soon(finish); return; }
        KESTRIN.wake = finish;
      }
      // A timer set from a timer's own callback is clamped to 4 ms once such calls nest five
      // deep, as the program's sleeps would; one set from a message task is not, so each wait
      // starts from one. The page sleeps meanwhile (no spinning), and a wait ends 0.2 to 0.5 ms
      // late, like a desktop's 1 ms sleep.
      var arm = function() {
        if (finished) return;
        var left = deadline - performance.now();
        if (left <= 0) finish();
        else setTimeout(function() { KESTRIN.soon(arm); }, Math.max(1, Math.floor(left)));
      };
      KESTRIN.soon(arm);
    },

    // Resumes the program after a suspending call. When it then ends, exit() unwinds out of it
    // with an ExitStatus, which is the normal end here (Module.onExit has told the page).
    resume: function(wakeUp, value) {
      try {
        wakeUp(value);
      } catch (e) {
        if (!(e instanceof ExitStatus)) throw e;
      }
    },

    // "ファイル(&F)" → spans with the mnemonic underlined, and the mnemonic letter.
    label: function(text, element) {
      var mnemonic = '';
      for (var i = 0; i < text.length; i++) {
        var c = text[i];
        if (c === '&' && i + 1 < text.length) {
          i++;
          if (text[i] !== '&' && !mnemonic) {
            mnemonic = text[i].toUpperCase();
            var u = document.createElement('u');
            u.textContent = text[i];
            element.appendChild(u);
            continue;
          }
          c = text[i];
        }
        element.appendChild(document.createTextNode(c));
      }
      return mnemonic;
    },

    iconCanvas: function(icon, cssSize) {
      var c = document.createElement('canvas');
      c.width = icon.width;
      c.height = icon.height;
      c.style.width = cssSize + 'px';
      c.style.height = cssSize + 'px';
      var g = c.getContext('2d');
      var image = g.createImageData(icon.width, icon.height);
      for (var i = 0; i < icon.pixels.length; i++) {
        var p = icon.pixels[i];
        image.data[i * 4] = (p >>> 16) & 255;
        image.data[i * 4 + 1] = (p >>> 8) & 255;
        image.data[i * 4 + 2] = p & 255;
        image.data[i * 4 + 3] = (p >>> 24) & 255;
      }
      g.putImageData(image, 0, 0);
      return c;
    },

    // The canvas holds exactly the program's pixels; CSS shows them crisp at a whole number of
    // device pixels per pixel: 320 × 240 CSS pixels at 1×, 2×, 3×, a little less at 1.5×.
    fitCanvas: function() {
      var c = KESTRIN.canvas;
      if (!c) return;
      var ratio = window.devicePixelRatio || 1;
      var scale = Math.max(1, Math.floor(ratio + 1e-6));
      c.style.width = (c.width * scale / ratio) + 'px';
      c.style.height = (c.height * scale / ratio) + 'px';
      KESTRIN.scale = scale;
      matchMedia('(resolution: ' + ratio + 'dppx)').addEventListener(
          'change', KESTRIN.fitCanvas, {once: true});
    },

    setMenu: function(index, focusItem) {
      var menus = KESTRIN.menus;
      if (KESTRIN.openMenu >= 0) {
        var old = menus[KESTRIN.openMenu];
        old.popup.hidden = true;
        old.bar.classList.remove('open');
        old.bar.setAttribute('aria-expanded', 'false');
      }
      KESTRIN.openMenu = index;
      if (index < 0) return;
      var m = menus[index];
      m.bar.classList.add('open');
      m.bar.setAttribute('aria-expanded', 'true');
      m.popup.hidden = false;
      m.popup.style.left = m.bar.offsetLeft + 'px';
      if (m.items.length) m.items[focusItem ? 0 : 0].element.focus();
    },

    choose: function(entry) {
      KESTRIN.setMenu(-1);
      if (!entry.entries) KESTRIN.post(KESTRIN.EVENT_COMMAND, KESTRIN.windowToken, entry.command);
    },

    buildMenu: function(bar, entries) {
      entries.forEach(function(entry, index) {
        var button = document.createElement('button');
        button.className = 'kestrin-bar-item';
        button.setAttribute('aria-haspopup', 'menu');
        button.setAttribute('aria-expanded', 'false');
        var mnemonic = KESTRIN.label(entry.text, button);
        var popup = document.createElement('div');
        popup.className = 'kestrin-popup';
        popup.setAttribute('role', 'menu');
        popup.hidden = true;
        var m = {bar: button, popup: popup, entry: entry, mnemonic: mnemonic, items: []};
        (entry.entries || []).forEach(function(item) {
          var element = document.createElement('button');
          element.className = 'kestrin-menu-item';
          element.setAttribute('role', 'menuitem');
          var itemMnemonic = KESTRIN.label(item.text, element);
          element.addEventListener('click', function() { KESTRIN.choose(item); });
          element.addEventListener('mouseenter', function() { element.focus(); });
          m.items.push({element: element, entry: item, mnemonic: itemMnemonic});
          popup.appendChild(element);
        });
        button.addEventListener('mousedown', function(e) {
          e.preventDefault();
          KESTRIN.setMenu(KESTRIN.openMenu === index ? -1 : index);
        });
        button.addEventListener('mouseenter', function() {
          if (KESTRIN.openMenu >= 0 && KESTRIN.openMenu !== index) KESTRIN.setMenu(index);
        });
        if (!entry.entries) {
          button.addEventListener('click', function() { KESTRIN.choose(entry); });
        }
        bar.appendChild(button);
        bar.appendChild(popup);
        KESTRIN.menus.push(m);
      });
    },

    // Keys while a popup is open: the arrows, Enter, Esc and the items' mnemonics.
    menuKey: function(e) {
      var m = KESTRIN.menus[KESTRIN.openMenu];
      var count = KESTRIN.menus.length;
      var focused = m.items.findIndex(function(it) { return it.element === document.activeElement; });
      var key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
      if (key === 'Escape') KESTRIN.setMenu(-1);
      else if (key === 'ArrowLeft') KESTRIN.setMenu((KESTRIN.openMenu + count - 1) % count);
      else if (key === 'ArrowRight') KESTRIN.setMenu((KESTRIN.openMenu + 1) % count);
      else if (key === 'ArrowDown' || key === 'ArrowUp') {
        var n = m.items.length;
        if (n) m.items[(focused + (key === 'ArrowDown' ? 1 : n - 1) + n) % n].element.focus();
      } else if (key === 'Enter' || key === ' ') {
        if (focused >= 0) KESTRIN.choose(m.items[focused].entry);
      } else {
        var bar = KESTRIN.menus.findIndex(function(b) { return e.altKey && b.mnemonic === key; });
        var item = m.items.find(function(it) { return it.mnemonic === key; });
        if (bar >= 0) KESTRIN.setMenu(bar);
        else if (item) KESTRIN.choose(item.entry);
        else if (key !== 'Alt' && key !== 'Shift' && key !== 'Control') return;
      }
      e.preventDefault();
    },

    // The virtual key of a keydown, from its physical key (as the desktop's US layout names it).
    virtualKey: function(e) {
      var code = e.code || '';
      var m;
      if ((m = /^Key([A-Z])$/.exec(code))) return m[1].charCodeAt(0);
      if ((m = /^Digit([0-9])$/.exec(code))) return m[1].charCodeAt(0);
      if ((m = /^F([0-9]+)$/.exec(code))) return 0x6F + Number(m[1]);
      var keys = {
        Backspace: 0x08, Tab: 0x09, Enter: 0x0D, NumpadEnter: 0x0D, ShiftLeft: 0x10,
        ShiftRight: 0x10, ControlLeft: 0x11, ControlRight: 0x11, AltLeft: 0x12, AltRight: 0x12,
        Pause: 0x13, CapsLock: 0x14, Escape: 0x1B, Space: 0x20, PageUp: 0x21, PageDown: 0x22,
        End: 0x23, Home: 0x24, ArrowLeft: 0x25, ArrowUp: 0x26, ArrowRight: 0x27, ArrowDown: 0x28,
        Insert: 0x2D, Delete: 0x2E, Semicolon: 0xBA, Equal: 0xBB, Comma: 0xBC, Minus: 0xBD,
        Period: 0xBE, Slash: 0xBF, Backquote: 0xC0, BracketLeft: 0xDB, Backslash: 0xDC,
        BracketRight: 0xDD, Quote: 0xDE
      };
      return keys[code] || 0;
    },

    keydown: function(e) {
      if (!KESTRIN.windowToken || document.querySelector('dialog[open]')) return;
      if (KESTRIN.openMenu >= 0) { KESTRIN.menuKey(e); return; }
      var letter = e.key.length === 1 ? e.key.toUpperCase() : '';
      if (e.altKey && !e.ctrlKey && letter) {
        var bar = KESTRIN.menus.findIndex(function(m) { return m.mnemonic === letter; });
        if (bar >= 0) { e.preventDefault(); KESTRIN.setMenu(bar); return; }
      }
      var vk = KESTRIN.virtualKey(e);
      // Keys the program gets do nothing else: Alt combinations would reach the browser's own
      // menus, the arrows and Space would scroll. Ctrl combinations and the function keys but
      // F10 (the desktop's menu key) stay the browser's too.
      var functionKey = vk >= 0x70 && vk <= 0x87 && vk !== 0x79;
      if (!e.ctrlKey && !e.metaKey && !functionKey && e.key !== 'Tab') e.preventDefault();
      if (vk) KESTRIN.post(KESTRIN.EVENT_KEY, KESTRIN.windowToken, vk, e.altKey);
      var chars = Array.from(e.key);
      if (chars.length === 1 && !e.ctrlKey && !e.metaKey) {
        KESTRIN.post(KESTRIN.EVENT_CHARACTER, KESTRIN.windowToken, chars[0].codePointAt(0), e.altKey);
      } else if (e.key === 'Enter' || e.key === 'Escape' || e.key === 'Backspace' || e.key === 'Tab') {
        var control = {Enter: 13, Escape: 27, Backspace: 8, Tab: 9}[e.key];
        KESTRIN.post(KESTRIN.EVENT_CHARACTER, KESTRIN.windowToken, control, e.altKey);
      }
    },

    // The dialog base units of the font `element` has: the average width of the 52 letters,
    // rounded as the desktop rounds it, and the line height, in CSS pixels.
    baseUnits: function(element) {
      var probe = document.createElement('span');
      probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre; line-height: normal';
      probe.textContent = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
      // Measured outside the dialog, which is not shown yet, in the font it will have.
      var font = getComputedStyle(element);
      probe.style.fontFamily = font.fontFamily;
      probe.style.fontSize = font.fontSize;
      probe.style.fontWeight = font.fontWeight;
      KESTRIN.root.appendChild(probe);
      var box = probe.getBoundingClientRect();
      probe.remove();
      return {width: Math.floor((box.width / 26 + 1) / 2) || 8, height: Math.round(box.height) || 16};
    },

    // A modal box as an HTML dialog: caption bar with a close button (unless closeButton is
    // false: a template without WS_SYSMENU), then `body`. onCancel runs for the close button and
    // for Esc.
    modal: function(caption, className, onCancel, closeButton) {
      var dialog = document.createElement('dialog');
      dialog.className = 'kestrin-dialog ' + className;
      var title = document.createElement('div');
      title.className = 'kestrin-dialog-caption';
      var text = document.createElement('span');
      text.textContent = caption;
      var close = document.createElement('button');
      close.className = 'kestrin-close';
      close.setAttribute('aria-label', 'Close');
      close.textContent = '\u00D7';
      close.addEventListener('click', onCancel);
      close.hidden = closeButton === false;
      title.appendChild(text);
      title.appendChild(close);
      dialog.appendChild(title);
      var body = document.createElement('div');
      body.className = 'kestrin-dialog-body';
      dialog.appendChild(body);
      dialog.addEventListener('cancel', function(e) { e.preventDefault(); onCancel(); });
      KESTRIN.root.appendChild(dialog);
      return {dialog: dialog, body: body};
    },

    ended: function(code) {
      KESTRIN.setMenu(-1);
      window.kestrin.exited = code;
      KESTRIN.root.classList.add('ended');
      KESTRIN.status.textContent = 'kestrin has ended (exit code ' + code + '). Reload the page to start it again.';
    },
  },

  kestrin_web_start__deps: ['$KESTRIN'],
  kestrin_web_start: function() {
    var root = document.getElementById('kestrin');
    if (!root) return 0;
    KESTRIN.root = root;
    KESTRIN.status = document.getElementById('kestrin-status') || document.createElement('p');
    window.kestrin = {presents: 0, frameTimes: [], frameWork: [], frameCopy: [], title: '',
                      titleUpdates: 0, dialogs: [], exited: null};
    document.addEventListener('keydown', KESTRIN.keydown);
    document.addEventListener('mousedown', function(e) {
      if (KESTRIN.openMenu >= 0 && !e.target.closest('.kestrin-menubar')) KESTRIN.setMenu(-1);
    });
    Module['onExit'] = KESTRIN.ended;
    return 1;
  },

  kestrin_web_create_window__deps: ['$KESTRIN'],
  kestrin_web_create_window: function(token, jsonPointer) {
    var d = JSON.parse(UTF8ToString(jsonPointer));
    var root = KESTRIN.root;
    KESTRIN.windowToken = token;
    var frame = document.createElement('div');
    frame.className = 'kestrin-window';
    frame.hidden = true;
    var caption = document.createElement('div');
    caption.className = 'kestrin-caption';
    if (d.icon) caption.appendChild(KESTRIN.iconCanvas(d.icon, 16));
    var title = document.createElement('span');
    title.className = 'kestrin-title';
    caption.appendChild(title);
    var close = document.createElement('button');
    close.className = 'kestrin-close';
    close.setAttribute('aria-label', 'Close');
    close.textContent = '\u00D7';
    close.addEventListener('click', function() {
      KESTRIN.post(KESTRIN.EVENT_CLOSE, token, 0, false);
    });
    close.hidden = !d.closeButton;
    caption.appendChild(close);
    frame.appendChild(caption);
    if (d.menu.length) {
      var bar = document.createElement('div');
      bar.className = 'kestrin-menubar';
      bar.setAttribute('role', 'menubar');
      KESTRIN.buildMenu(bar, d.menu);
      frame.appendChild(bar);
    }
    var canvas = document.createElement('canvas');
    canvas.className = 'kestrin-client';
    canvas.width = d.width;
    canvas.height = d.height;
    canvas.tabIndex = 0;
    // A 2D canvas whose context the browser lost and restored (a GPU reset) comes back blank:
    // the program paints it again.
    canvas.addEventListener('contextrestored', function() {
      if (KESTRIN.windowToken === token) KESTRIN.post(KESTRIN.EVENT_REPAINT, token, 0, false);
    });
    frame.appendChild(canvas);
    root.insertBefore(frame, root.firstChild);
    KESTRIN.canvas = canvas;
    KESTRIN.context = canvas.getContext('2d', {alpha: false});
    KESTRIN.image = KESTRIN.context.createImageData(d.width, d.height);
    KESTRIN.titleElement = title;
    KESTRIN.fitCanvas();
    if (d.pageIcon) {
      var link = document.querySelector('link[rel="icon"]') || document.createElement('link');
      link.rel = 'icon';
      link.href = KESTRIN.iconCanvas(d.pageIcon, 32).toDataURL('image/png');
      document.head.appendChild(link);
    }
    title.textContent = d.title;
    document.title = d.title;
    window.kestrin.title = d.title;
  },

  kestrin_web_destroy_window__deps: ['$KESTRIN'],
  kestrin_web_destroy_window: function(token) {
    if (token !== KESTRIN.windowToken) return;
    KESTRIN.setMenu(-1);
    KESTRIN.windowToken = 0;
    KESTRIN.menus = [];
    // The window goes away, as on a desktop; the page says the rest when the program ends.
    KESTRIN.canvas.parentNode.remove();
    KESTRIN.canvas = null;
  },

  kestrin_web_show_window__deps: ['$KESTRIN'],
  kestrin_web_show_window: function(token, visible) {
    if (token !== KESTRIN.windowToken) return;
    KESTRIN.canvas.parentNode.hidden = !visible;
    if (visible) KESTRIN.canvas.focus();
  },

  kestrin_web_set_title__deps: ['$KESTRIN'],
  kestrin_web_set_title: function(token, text) {
    var title = UTF8ToString(text);
    KESTRIN.titleElement.textContent = title;
    document.title = title;
    window.kestrin.title = title;
    window.kestrin.titleUpdates++;
  },

  kestrin_web_present__deps: ['$KESTRIN'],
  kestrin_web_present: function(token, pixels, width, height, stride, workMs) {
    var start = performance.now();
    var canvas = KESTRIN.canvas;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      KESTRIN.image = KESTRIN.context.createImageData(width, height);
      KESTRIN.fitCanvas();
    }
    // 0x00RRGGBB words to the canvas's R, G, B, A bytes, opaque.
    var out = new Uint32Array(KESTRIN.image.data.buffer);
    var first = pixels >> 2;
    for (var y = 0; y < height; y++) {
      var row = first + y * stride;
      var o = y * width;
      for (var x = 0; x < width; x++) {
        var p = HEAPU32[row + x];
        out[o + x] = 0xFF000000 | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >>> 16) & 0xFF);
      }
    }
    KESTRIN.context.putImageData(KESTRIN.image, 0, 0);
    var k = window.kestrin;
    k.presents++;
    k.frameTimes.push(performance.now());
    k.frameWork.push(workMs);
    k.frameCopy.push(performance.now() - start);
    if (k.frameTimes.length > KESTRIN.FRAME_HISTORY) {
      k.frameTimes.shift();
      k.frameWork.shift();
      k.frameCopy.shift();
    }
  },

  kestrin_web_next_event__deps: ['$KESTRIN'],
  kestrin_web_next_event: function(fields) {
    var e = KESTRIN.events.shift();
    if (!e) return 0;
    for (var i = 0; i < 4; i++) HEAP32[(fields >> 2) + i] = e[i];
    return 1;
  },

  kestrin_web_open_dialog__deps: ['$KESTRIN'],
  kestrin_web_open_dialog: function(token, jsonPointer) {
    var d = JSON.parse(UTF8ToString(jsonPointer));
    var post = function(id) { KESTRIN.post(KESTRIN.EVENT_DIALOG_COMMAND, token, id, false); };
    var m = KESTRIN.modal(d.caption, 'kestrin-template', function() { post(d.cancel); },
                          d.closeButton);
    // Dialog units come from the dialog's font as the page shows it: a quarter of its average
    // letter width, an eighth of its line height (the template's face is the desktop's, so the
    // page's own font stands in for it at the template's size).
    if (d.fontPoints > 0) m.body.style.fontSize = d.fontPoints + 'pt';
    var base = KESTRIN.baseUnits(m.body);
    var unitX = base.width / 4, unitY = base.height / 8;
    m.body.style.width = Math.round(d.width * unitX) + 'px';
    m.body.style.height = Math.round(d.height * unitY) + 'px';
    var focus = null;
    d.controls.forEach(function(c) {
      var element;
      if (c.kind === 'icon') {
        element = c.icon ? KESTRIN.iconCanvas(c.icon, 32) : document.createElement('span');
      } else if (c.kind === 'button' || c.kind === 'default-button') {
        element = document.createElement('button');
        KESTRIN.label(c.text, element);
        element.addEventListener('click', function() { post(c.id); });
        if (c.kind === 'default-button') {
          element.classList.add('default');
          if (!focus) focus = element;
        }
      } else {
        element = document.createElement('span');
        if (c.mnemonics) KESTRIN.label(c.text, element);
        else element.textContent = c.text;
      }
      element.classList.add('kestrin-control');
      element.style.left = Math.round(c.x * unitX) + 'px';
      element.style.top = Math.round(c.y * unitY) + 'px';
      if (c.kind !== 'icon') {
        element.style.width = Math.round(c.width * unitX) + 'px';
        element.style.height = Math.round(c.height * unitY) + 'px';
        element.style.lineHeight = Math.round(c.height * unitY) + 'px';
      }
      m.body.appendChild(element);
    });
    // Enter presses the default button wherever the focus is, as in a desktop dialog.
    m.dialog.addEventListener('keydown', function(e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        post(d.defaultButton);
      }
    });
    // Where the template puts it: relative to the owner's client area, kept inside the page.
    var client = KESTRIN.canvas ? KESTRIN.canvas.getBoundingClientRect() : {left: 0, top: 0};
    KESTRIN.dialogs[token] = m.dialog;
    KESTRIN.setMenu(-1);
    m.dialog.showModal();
    var left = client.left + Math.round(d.x * unitX), top = client.top + Math.round(d.y * unitY);
    m.dialog.style.left = Math.max(0, Math.min(left, innerWidth - m.dialog.offsetWidth)) + 'px';
    m.dialog.style.top = Math.max(0, Math.min(top, innerHeight - m.dialog.offsetHeight)) + 'px';
    if (focus) focus.focus();
    window.kestrin.dialogs.push(d.caption);
  },

  kestrin_web_close_dialog__deps: ['$KESTRIN'],
  kestrin_web_close_dialog: function(token) {
    var dialog = KESTRIN.dialogs[token];
    if (!dialog) return;
    delete KESTRIN.dialogs[token];
    dialog.close();
    dialog.remove();
    if (KESTRIN.canvas) KESTRIN.canvas.focus();
  },

  kestrin_web_now: function() {
    return performance.now();
  },

  kestrin_web_sleep__deps: ['$KESTRIN', '$Asyncify'],
  kestrin_web_sleep: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      KESTRIN.after(ms, false, function() { KESTRIN.resume(wakeUp); });
    });
  },

  kestrin_web_wait__deps: ['$KESTRIN', '$Asyncify'],
  kestrin_web_wait: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      KESTRIN.after(ms, true, function() { KESTRIN.resume(wakeUp); });
    });
  },

  kestrin_web_message_box__deps: ['$KESTRIN', '$Asyncify'],
  // The box as web_backend.cpp describes it: texts, buttons with their answers, the answer of Esc
  // and the close button, and the icon's name.
  kestrin_web_message_box: function(jsonPointer) {
    var d = JSON.parse(UTF8ToString(jsonPointer));
    return Asyncify.handleSleep(function(wakeUp) {
      var box;
      var answer = function(id) {
        box.dialog.close();
        box.dialog.remove();
        KESTRIN.resume(wakeUp, id);
      };
      box = KESTRIN.modal(d.caption, 'kestrin-message-box', function() { answer(d.cancel); });
      if (d.icon) box.body.classList.add('icon-' + d.icon);
      var p = document.createElement('p');
      p.textContent = d.text;
      box.body.appendChild(p);
      var row = document.createElement('div');
      row.className = 'kestrin-buttons';
      d.buttons.forEach(function(b) {
        var button = document.createElement('button');
        button.textContent = b.text;
        button.addEventListener('click', function() { answer(b.id); });
        row.appendChild(button);
      });
      box.body.appendChild(row);
      KESTRIN.setMenu(-1);
      box.dialog.showModal();
      row.firstChild.focus();
    });
  },
});

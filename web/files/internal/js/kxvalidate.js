// The browser's check of a settings form against the validation rules of its kind, the same rule
// text the mass edit's save checks on the server. The form carries the rendered rules in its
// "data-rules" attribute; a field's name is its path ("object/nv/port"), which the rules' "nrx"
// names. A submit whose fields break a rule is stopped: every field that breaks one is marked with
// the message of the first rule it breaks beside it, and the form's "data-error" element lists them
// all, so a form with several empty settings names each at once. A button with formnovalidate (a
// scan that fills settings) posts without the check. The rules are read as the server reads them
// (blanks outside quoted texts dropped, one pattern splitting the key and value pairs), so a rule
// means the same on both sides; functions the server does not test never fail here either. A
// rule with "when" and "whenrx" belongs to one mode of the form: it applies only while the setting
// "when" names holds a value "whenrx" matches (the save's check is given such a rule only when the
// record is in that mode). A refusal of the server's that names the element it is about is shown
// beside that element as well.
(function () {
  var record = /[{]?\s*([\w]+)\s*:\s*(?:new\s+RegExp\s*[(]\s*(?:"((?:\\"|[^"])*)"|'((?:\\'|[^'])*)')\s*[)]|([\w\-]+)|(?:"((?:\\"|[^"])*)"|'((?:\\'|[^'])*)')|[{]\s*(?:(?:"(?:\\"|[^"])*"|'(?:\\'|[^'])*')|[^}])*[}])\s*/g;

  function compact(text) {
    var out = '', quoted = false;
    for (var i = 0; i < text.length; ++i) {
      var c = text.charAt(i);
      if (quoted) {
        out += c;
        if (c === '\\' && i + 1 < text.length) out += text.charAt(++i);
        else if (c === '"') quoted = false;
      } else if (c === '"') {
        quoted = true;
        out += c;
      } else if (c !== ' ' && c !== '\t' && c !== '\r' && c !== '\n') {
        out += c;
      }
    }
    return out;
  }

  function message(raw) {
    try { return JSON.parse('"' + raw + '"'); } catch (e) {}
    return raw.replace(/\\(.)/g, '$1');
  }

  function pattern(text) {
    try { return new RegExp(text, 'im'); } catch (e) { return null; }
  }

  // "^name$" of letters, digits and "/" names one field; anything else is a pattern of names.
  function reference(nrx) {
    var caret = nrx.indexOf('^');
    var name = caret < 0 ? '' : nrx.substring(caret + 1);
    if (name.charAt(name.length - 1) === '$') name = name.substring(0, name.length - 1);
    if (/^[A-Za-z0-9\/]*$/.test(name)) return {name: name.toLowerCase()};
    return {pattern: pattern(nrx)};
  }

  function parse(text) {
    var rules = [], values = {}, pos = 0, m;
    while (pos < text.length && text.charAt(pos) !== '}') {
      record.lastIndex = pos;
      m = record.exec(text);
      if (!m || m[0].length === 0) break;
      for (var g = 2; g <= 6; ++g)
        if (m[g] !== undefined) { values[m[1]] = m[g]; break; }
      pos = m.index + m[0].length;
      var c = text.charAt(pos);
      if (c === ',') {
        ++pos;
      } else if (c === '}') {
        ++pos;
        add(rules, values);
        values = {};
      } else {
        break;
      }
    }
    return rules;
  }

  var quad = /^\s*(\d+)[.](\d+)[.](\d+)[.](\d+)\s*$/;
  function ip(v) {
    var m = quad.exec(v);
    if (!m) return false;
    for (var i = 1; i <= 4; ++i) if (m[i].length > 10 || parseInt(m[i], 10) > 255) return false;
    return true;
  }
  function dn(v) {
    var name = v.replace(/^[ \t]+|[ \t]+$/g, '');
    if (/(?:[^\w\.\-\_]+|^[.]|[.]$)/.test(name)) return false;
    if (name.indexOf('_') >= 0 && name.indexOf('.') < 0) return name.length <= 15 && !/[^\d\w_-]+/.test(name);
    var labels = name.split('.');
    for (var i = 0; i < labels.length; ++i) if (labels[i].length > 63) return false;
    return true;
  }
  function number(v) { var x = parseInt(v, 10); return isNaN(x) ? 0 : x; }
  function real(v, p, test) {
    var x = parseFloat(v);
    var y = parseFloat(p);
    if ((isNaN(x) || x === 0) && v !== '0') return false;
    return test(x, isNaN(y) ? 0 : y);
  }
  function digits(v, one) { return (!one || v.length > 0) && /^\d*$/.test(v); }

  var tests = {
    vfnrx: function (v, p) { var r = pattern(p); return !!r && r.test(v); },
    vfnequ: function (v, p) { return v === p; },
    vfngte: function (v, p) { return digits(v, false) && number(v) >= number(p); },
    vfngte_f: function (v, p) { return real(v, p, function (x, y) { return x >= y; }); },
    vfnlte: function (v, p) { return number(v) <= number(p); },
    vfnlte_f: function (v, p) { return real(v, p, function (x, y) { return x <= y; }); },
    vfnint64h: function (v) { return digits(v, true); },
    vfnlen: function (v, p) { return number(p) < 0 || v.length >= number(p); },
    vfnbroadcast: function (v) { return /^\s*(?:255[.]255[.]255[.]255|0[.]0[.]0[.]0)\s*$/im.test(v); },
    vfnip: ip,
    vfndn: dn,
    vfnaddr: function (v) { return /^[ \t\r\n]*$/.test(v) || ip(v) || dn(v); },
    vfnemail: function (v) { return /^[^\$\? @&*()\^]+@[^\$#\? @&*()\^]+$/im.test(v); },
    vfnminmaxrange: function (v, p) { return real(v, p, function (x, y) { return x < y; }); },
    vfnint64_pos: function (v) { return digits(v, true) && number(v) >= 0; }
  };

  function add(rules, values) {
    if (values.fn === undefined || values.nrx === undefined) return;
    var test = tests[values.fn.toLowerCase()];
    if (!test) return;  // the functions without a test pass
    var r = reference(values.nrx);
    r.test = test;
    r.param = values.param;
    r.paramField = values.fn.toLowerCase() === 'vfnminmaxrange';
    r.flip = (values.flipbool || '').toLowerCase() === 'true';
    r.message = values.errmsg === undefined ? null : message(values.errmsg);
    // A rule of one mode: it applies while the setting "when" names matches "whenrx".
    if (values.when !== undefined) {
      r.when = values.when;
      r.whenrx = pattern(values.whenrx === undefined ? '' : message(values.whenrx));
    }
    rules.push(r);
  }

  function applies(rule, name) {
    return rule.name !== undefined ? rule.name === name.toLowerCase() : !!rule.pattern && rule.pattern.test(name);
  }

  // The value the form posts for `name`: a ticked box or chosen button its value, else nothing.
  function posted(form, name) {
    var f = form.elements.namedItem(name);
    if (!f) return '';
    if (f.length !== undefined && f.tagName === undefined) {
      for (var i = 0; i < f.length; ++i) if (!f[i].disabled && posts(f[i])) return String(f[i].value);
      return '';
    }
    return !f.disabled && posts(f) ? String(f.value) : '';
  }
  function posts(f) { return (f.type !== 'checkbox' && f.type !== 'radio') || f.checked; }

  function in_mode(form, rule) {
    return rule.when === undefined || (!!rule.whenrx && rule.whenrx.test(posted(form, rule.when)));
  }

  // A rule without a message names the field by its label, never by its path.
  function unnamed(f) {
    var label = f.labels && f.labels.length ? f.labels[0].textContent.replace(/\s+/g, ' ').trim() : '';
    return label ? 'The value of "' + label + '" is not valid: correct it and save again'
                 : 'A value of this form is not valid: correct the marked field and save again';
  }

  // Each field, in form order, that breaks a rule, with the message of the first rule it breaks.
  function failures(form, rules) {
    var found = [], fields = form.elements;
    for (var i = 0; i < fields.length; ++i) {
      var f = fields[i];
      if (!f.name || f.disabled || f.type === 'submit' || f.type === 'button') continue;
      for (var k = 0; k < rules.length; ++k) {
        var r = rules[k];
        if (!applies(r, f.name) || !in_mode(form, r)) continue;
        var param = r.param;
        if (r.paramField) {
          var other = param === undefined ? null : form.elements.namedItem(param);
          param = other && other.value !== undefined ? other.value : '';
        }
        // A function that compares with its parameter fails without one.
        var pass = param === undefined && r.test.length > 1 ? false : r.test(String(f.value), String(param));
        if (r.flip) pass = !pass;
        if (!pass) {
          found.push({field: f, message: r.message !== null ? r.message : unnamed(f)});
          break;
        }
      }
    }
    return found;
  }

  // The first field, in form order, that breaks a rule, with the rule's message; null when all pass.
  function check(form, rules) {
    return failures(form, rules)[0] || null;
  }

  function attach(form) {
    var rules = parse(compact(form.getAttribute('data-rules') || ''));
    var shown = document.getElementById(form.getAttribute('data-error') || '');
    // The message also stands next to the field it is about.
    form.addEventListener('submit', function (e) {
      var marked = form.querySelectorAll('.invalid');
      for (var i = 0; i < marked.length; ++i) {
        marked[i].classList.remove('invalid');
        marked[i].removeAttribute('aria-invalid');
      }
      var notes = form.querySelectorAll('.field-message');
      for (var n = 0; n < notes.length; ++n) notes[n].parentNode.removeChild(notes[n]);
      var failed = e.submitter && e.submitter.formNoValidate ? [] : failures(form, rules);
      if (shown) shown.textContent = failed.map(function (f) { return f.message + '.'; }).join(' ');
      if (!failed.length) return;
      e.preventDefault();
      failed.forEach(function (f) { mark(f.field, f.message); });
      failed[0].field.focus();
    });

  }

  function mark(field, text) {
    field.classList.add('invalid');
    field.setAttribute('aria-invalid', 'true');
    var note = document.createElement('span');
    note.className = 'field-message';
    note.textContent = text;
    field.insertAdjacentElement('afterend', note);
  }

  // A refusal the server sent with the form again ("data-field": the id or the form name of the
  // element it is about, "data-message": what it says) stands beside that element too, once: a page
  // that already shows it there (for a browser without script) only gets the element marked.
  var refusals = document.querySelectorAll('[data-field][data-message]');
  for (var r = 0; r < refusals.length; ++r) {
    var key = refusals[r].getAttribute('data-field') || '';
    var about = key ? document.getElementById(key) || document.getElementsByName(key)[0] : null;
    if (!about) continue;
    var next = about.nextElementSibling;
    if (next && next.classList.contains('field-message')) {
      about.classList.add('invalid');
      about.setAttribute('aria-invalid', 'true');
    } else {
      mark(about, refusals[r].getAttribute('data-message'));
    }
  }

  var forms = document.querySelectorAll('form[data-rules]');
  for (var i = 0; i < forms.length; ++i) attach(forms[i]);
  window.kxValidate = {parse: function (text) { return parse(compact(text)); }, check: check};
})();

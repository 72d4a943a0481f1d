// MD5 of a text's UTF-8 bytes as 32 lower-case hexadecimal digits, and the password transport of
// the account forms: the HA1 digest of a new password, masked digit by digit with a key, so no
// password and no plain digest leaves the browser.
(function (global) {
  "use strict";
  var S = [7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
           5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21];
  var K = [];
  for (var i = 0; i < 64; i++) K[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) >>> 0;

  function utf8(text) {
    var out = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.codePointAt(i);
      if (c > 0xffff) i++;
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
  }

  function md5(text) {
    var bytes = utf8(String(text));
    var bitLength = bytes.length * 8;
    bytes.push(0x80);
    while (bytes.length % 64 !== 56) bytes.push(0);
    for (var b = 0; b < 8; b++) bytes.push(b < 4 ? (bitLength >>> (8 * b)) & 255 : Math.floor(bitLength / 4294967296) >>> (8 * (b - 4)) & 255);
    var h0 = 0x67452301, h1 = 0xefcdab89, h2 = 0x98badcfe, h3 = 0x10325476;
    var w = new Array(16);
    for (var off = 0; off < bytes.length; off += 64) {
      for (var j = 0; j < 16; j++)
        w[j] = bytes[off + 4 * j] | (bytes[off + 4 * j + 1] << 8) | (bytes[off + 4 * j + 2] << 16) | (bytes[off + 4 * j + 3] << 24);
      var a = h0, bb = h1, c = h2, d = h3;
      for (var k = 0; k < 64; k++) {
        var f, g;
        if (k < 16) { f = (bb & c) | (~bb & d); g = k; }
        else if (k < 32) { f = (d & bb) | (~d & c); g = (5 * k + 1) % 16; }
        else if (k < 48) { f = bb ^ c ^ d; g = (3 * k + 5) % 16; }
        else { f = c ^ (bb | ~d); g = (7 * k) % 16; }
        var t = d;
        d = c;
        c = bb;
        var sum = (a + f + K[k] + w[g]) | 0;
        bb = (bb + ((sum << S[k]) | (sum >>> (32 - S[k])))) | 0;
        a = t;
      }
      h0 = (h0 + a) | 0; h1 = (h1 + bb) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
    }
    var hex = "";
    [h0, h1, h2, h3].forEach(function (v) {
      for (var n = 0; n < 4; n++) hex += ((v >>> (8 * n)) & 255).toString(16).padStart(2, "0");
    });
    return hex;
  }

  // HA1 = MD5(name ":" realm ":" password).
  function ha1(name, realm, password) { return md5(name + ":" + realm + ":" + password); }

  // Each digit of `digest` combined with the key's digit of the same place (exclusive or).
  function mask(digest, key) {
    var out = "";
    for (var i = 0; i < digest.length; i++) {
      var v = parseInt(digest.charAt(i), 16);
      var k = i < key.length ? parseInt(key.charAt(i), 16) : 0;
      out += ((v ^ k) & 15).toString(16);
    }
    return out;
  }

  // The form's password fields: on submit, a given new password (typed twice alike) becomes the
  // masked digest in the field "object/digest"; the password fields have no names, so they are
  // never posted. With `opts.current` the current password is asked too and proven by
  // MD5(current digest ":" session id) in "object/digestproof"; `opts.stats` masks with the current
  // digest instead of the key of the name and the session id.
  function passwordForm(form, opts) {
    if (!form) return;
    form.addEventListener("submit", function (ev) {
      var byId = function (id) { return form.querySelector("#" + id); };
      var pw = byId("pw"), cpw = byId("cpw"), cur = byId("curpw"), out = byId("digest"), proof = byId("digestproof");
      var nopw = byId("nopw");
      var name = opts.nameField ? byId(opts.nameField).value : opts.name;
      var wantsNone = nopw && nopw.value === "true" && opts.noPasswordBefore !== "true";
      out.disabled = true;
      if (proof) proof.disabled = true;
      if ((!pw || pw.value === "") && !wantsNone) return;
      if (pw && pw.value !== "" && pw.value !== cpw.value) {
        ev.preventDefault();
        var note = byId("pwerror");
        if (note) note.textContent = "The two new passwords differ.";
        return;
      }
      var current = cur ? ha1(opts.signedin, opts.realm, cur.value) : "";
      if (pw && pw.value !== "") {
        var key = opts.stats ? current : ha1(opts.signedin, opts.realm, String(opts.sid));
        out.value = mask(ha1(name, opts.realm, pw.value), key);
        out.disabled = false;
      }
      if (proof && cur) {
        proof.value = md5(current + ":" + String(opts.sid));
        proof.disabled = false;
      }
    });
  }

  global.kxmd5 = { md5: md5, ha1: ha1, mask: mask, passwordForm: passwordForm };
  if (typeof module !== "undefined" && module.exports) module.exports = global.kxmd5;
})(typeof window !== "undefined" ? window : globalThis);

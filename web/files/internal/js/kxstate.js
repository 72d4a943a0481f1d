// The states as every page shows them: KX.state.word(code) is the word of a state's order code (the
// "s" of the status data, the "ico" of dashboard items, the first part of a tree node's key);
// KX.state.mark(word, text) makes its mark (picture and word) and KX.state.icon(word) its picture
// alone. main.css's state-<word> classes give both their colour and picture.
var KX = window.KX || {};
window.KX = KX;
KX.state = (function () {
  var words = ["lost", "down", "warn", "suspended", "maintenance", "uninitialized", "up", "disabled", "unknown"];
  var known = {offline: 1, listening: 1};
  words.forEach(function (w) { known[w] = 1; });
  // A word the style sheet knows; anything else shows as unknown.
  function norm(word) {
    var w = String(word === undefined || word === null ? "" : word).toLowerCase();
    return known[w] ? w : "unknown";
  }
  return {
    words: words,
    word: function (code) {
      var w = words[parseInt(code, 10)];
      return w || "offline";
    },
    norm: norm,
    mark: function (word, text) {
      var e = document.createElement("span");
      e.className = "state-mark state-" + norm(word);
      e.textContent = text === undefined ? String(word === undefined ? "" : word) : text;
      return e;
    },
    icon: function (word) {
      var e = document.createElement("span");
      e.className = "state-icon state-" + norm(word);
      e.title = String(word);
      e.setAttribute("role", "img");
      e.setAttribute("aria-label", String(word));
      return e;
    }
  };
})();

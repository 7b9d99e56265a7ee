(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  shell.opener = {
    openUrl: function (url, openWith) {
      return shell.invoke("plugin:opener|open_url", { url: String(url), with: openWith || null });
    },
    revealItemInDir: function (path) {
      return shell.invoke("plugin:opener|reveal_item_in_dir", { path: String(path) });
    }
  };

  // A plain primary click on a link that would open a new browsing context (target
  // "_blank", directly or through <base>, or Ctrl/Shift held) goes to the system's
  // browser instead of a new web view.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link) return;
    var base = document.querySelector("base[target]");
    var target = link.target || (base ? base.target : "");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    shell.opener.openUrl(url.href).catch(function () {});
  });
})();

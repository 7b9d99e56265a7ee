(function () {
  "use strict";
  var shell = window.__QOV_SHELL__;
  if (!shell) return;
  shell.autostart = {
    enable: function () { return shell.invoke("plugin:autostart|enable"); },
    disable: function () { return shell.invoke("plugin:autostart|disable"); },
    isEnabled: function () { return shell.invoke("plugin:autostart|is_enabled"); }
  };
})();

#include "lib/app_script.h"

namespace qov::shell {
namespace {

constexpr std::string_view kTemplate = R"JS((function () {
  if (window.__QOV_APP__) return;
  var p = '{}';
  var desktop = p === 'macos' || p === 'windows' || p === 'linux';
  window.__QOV_APP__ = { version: '{}', platform: p, desktop: desktop, mobile: !desktop };
  function mark() {
    var classes = document.documentElement.classList;
    classes.add('is-app');
    classes.add('is-' + p);
    classes.add(desktop ? 'is-desktop' : 'is-mobile');
  }
  if (document.documentElement) mark();
  else document.addEventListener('DOMContentLoaded', mark);
})();
)JS";

}  // namespace

std::string main_window_script(std::string_view platform, std::string_view version) {
  std::string out;
  out.reserve(kTemplate.size() + platform.size() + version.size());
  std::size_t from = 0;
  for (std::string_view value : {platform, version}) {
    const auto hole = kTemplate.find("{}", from);
    out.append(kTemplate.substr(from, hole - from));
    out.append(value);
    from = hole + 2;
  }
  out.append(kTemplate.substr(from));
  return out;
}

}  // namespace qov::shell

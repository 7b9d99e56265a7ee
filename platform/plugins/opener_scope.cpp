#include "plugins/opener_scope.h"

#include "glob.h"
#include "manifests.h"

namespace qov::platform {

bool opener_scope_allows(const url::Url& url) {
  const std::string href = url.href();
  for (std::string_view pattern : context::kOpenerDefaultUrls) {
    if (url::glob_match(pattern, href)) return true;
  }
  return false;
}

}  // namespace qov::platform

# The Debian version of a release: the version with its pre-release separator
# written as "~", so that dpkg ranks 0.5.0~beta.1 below 0.5.0 as Semantic
# Versioning ranks 0.5.0-beta.1 below 0.5.0; build metadata stays after "+".
function(qov_debian_version out version)
  string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" debian "${version}")
  set(${out} "${debian}" PARENT_SCOPE)
endfunction()

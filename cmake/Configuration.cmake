# Compiled-in configuration. Every value is a cache variable so that packagers
# and tests can build with their own hosts and keys; the defaults never point at
# a domain this project does not control, and the default update key has no
# secret half anywhere, so a default build accepts no update package.

set(QOV_SITE_DOMAIN "qov.example" CACHE STRING
  "Bare domain of the public web site; www.<domain> and app.<domain> are derived from it")
set(QOV_UPDATE_MANIFEST_URL "https://updates.qov.example/app/updater.json" CACHE STRING
  "The one update endpoint (https, path /app/updater.json on the update host)")
set(QOV_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTc2MUIwMTJDQUVBRkM4MQpSV1NCL09yS0VyQmhsOEd0NWRUNlZEYThVY2ZvOWg2NVR6azMzMFhlcUFHeDdZdHF2dUhTWkRBUwo="
  CACHE STRING "Update-signing minisign public key: the .pub file, base64-encoded (152 characters)")
set(QOV_DEVICE_LOGIN_TOKEN_PREFIX "qovdl_" CACHE STRING
  "Six ASCII characters that begin every device-login token of the web application")
set(QOV_HELPER_MANAGED_MARKER "shell" CACHE STRING
  "Value of QOV_HELPER_MANAGED in the companion's environment (five lower-case letters)")

string(LENGTH "${QOV_UPDATE_PUBKEY}" _qov_key_len)
if(NOT _qov_key_len EQUAL 152)
  message(FATAL_ERROR "QOV_UPDATE_PUBKEY must be 152 base64 characters, got ${_qov_key_len}")
endif()
string(LENGTH "${QOV_DEVICE_LOGIN_TOKEN_PREFIX}" _qov_prefix_len)
if(NOT _qov_prefix_len EQUAL 6)
  message(FATAL_ERROR "QOV_DEVICE_LOGIN_TOKEN_PREFIX must be six ASCII characters")
endif()
if(NOT QOV_HELPER_MANAGED_MARKER MATCHES "^[a-z][a-z][a-z][a-z][a-z]$")
  message(FATAL_ERROR "QOV_HELPER_MANAGED_MARKER must be five lower-case ASCII letters")
endif()
if(NOT QOV_UPDATE_MANIFEST_URL MATCHES "^https://[^/]+/app/updater\\.json$")
  message(FATAL_ERROR "QOV_UPDATE_MANIFEST_URL must be https://<update host>/app/updater.json")
endif()
if(NOT QOV_SITE_DOMAIN MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
  message(FATAL_ERROR "QOV_SITE_DOMAIN must be a lower-case domain name such as qov.example")
endif()

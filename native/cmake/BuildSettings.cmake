# The build settings live in one JSON file that the interface build reads too, so both halves
# always agree on the outside parties' addresses and keys. A cache variable overrides a value.
set(QUORBIS_BUILD_SETTINGS_FILE "${CMAKE_CURRENT_SOURCE_DIR}/manifest/build_settings.json"
  CACHE FILEPATH "Build settings (outside parties' addresses and keys)")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORBIS_BUILD_SETTINGS_FILE}")
file(READ "${QUORBIS_BUILD_SETTINGS_FILE}" _settings_json)

function(_quorbis_setting var key)
  string(JSON _value GET "${_settings_json}" ${key})
  if(DEFINED ${var}_OVERRIDE)
    set(_value "${${var}_OVERRIDE}")
  endif()
  set(${var} "${_value}" PARENT_SCOPE)
endfunction()

_quorbis_setting(QUORBIS_APP_PORT appPort)
_quorbis_setting(QUORBIS_DEV_SERVER_PORT devServerPort)
_quorbis_setting(QUORBIS_SIGNALING_ORIGIN signalingOrigin)
_quorbis_setting(QUORBIS_SIGNALING_KEY signalingKey)
_quorbis_setting(QUORBIS_CONNECT_PAGE_ORIGIN connectPageOrigin)
_quorbis_setting(QUORBIS_SIGNALING_CERTIFICATE_SPKI signalingCertificateSpki)
_quorbis_setting(QUORBIS_UPDATE_ENDPOINT updateEndpoint)
_quorbis_setting(QUORBIS_UPDATE_PUBLIC_KEY updatePublicKey)
# The largest update package the updater downloads, in bytes.
_quorbis_setting(QUORBIS_UPDATE_MAX_PACKAGE_BYTES updateMaxPackageBytes)
if(NOT QUORBIS_UPDATE_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "build settings: updateMaxPackageBytes must be a positive whole number of "
    "bytes, not \"${QUORBIS_UPDATE_MAX_PACKAGE_BYTES}\"")
endif()
_quorbis_setting(QUORBIS_ANALYTICS_HOST analyticsHost)
_quorbis_setting(QUORBIS_ANALYTICS_KEY analyticsKey)
string(JSON _stun_count LENGTH "${_settings_json}" stunServers)
set(QUORBIS_STUN_SERVERS "")
if(_stun_count GREATER 0)
  math(EXPR _last "${_stun_count} - 1")
  foreach(i RANGE ${_last})
    string(JSON _s GET "${_settings_json}" stunServers ${i})
    string(APPEND QUORBIS_STUN_SERVERS "\"${_s}\", ")
  endforeach()
endif()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_settings.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.hpp @ONLY)

# The capability file is compiled in: permissions are fixed at build time.
set(QUORBIS_CAPABILITY_FILE "${CMAKE_CURRENT_SOURCE_DIR}/manifest/capabilities/main-capability.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORBIS_CAPABILITY_FILE}")
file(READ "${QUORBIS_CAPABILITY_FILE}" QUORBIS_CAPABILITY_JSON)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/capability.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/capability.hpp @ONLY)

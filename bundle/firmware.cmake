# The firmware image the updater carries: version header "1014000A" (1.01,
# final, build 0, build character A) and the image in the simulated device's
# format, made at build time and laid into the bundles with the other
# resources.
set(KV30_FIRMWARE_HEADER 1014000A)
set(KV30_FIRMWARE_RESOURCE ${CMAKE_CURRENT_BINARY_DIR}/kv30_v101.bin)
add_custom_command(OUTPUT ${KV30_FIRMWARE_RESOURCE}
  COMMAND kv30-mkimage --header ${KV30_FIRMWARE_HEADER} -o ${KV30_FIRMWARE_RESOURCE}
  DEPENDS kv30-mkimage
  COMMENT "Firmware resource kv30_v101.bin"
  VERBATIM)
# Its SHA-256 beside it, so that the updater refuses a resource that changed
# after the build.
add_custom_command(OUTPUT ${KV30_FIRMWARE_RESOURCE}.sha256
  COMMAND ${CMAKE_COMMAND} -DIN=${KV30_FIRMWARE_RESOURCE} -DOUT=${KV30_FIRMWARE_RESOURCE}.sha256
    -P ${CMAKE_CURRENT_SOURCE_DIR}/sha256.cmake
  DEPENDS ${KV30_FIRMWARE_RESOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/sha256.cmake
  COMMENT "Digest kv30_v101.bin.sha256"
  VERBATIM)
list(APPEND KV30_BUNDLE_RESOURCES ${KV30_FIRMWARE_RESOURCE} ${KV30_FIRMWARE_RESOURCE}.sha256)

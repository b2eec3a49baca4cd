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
list(APPEND KV30_BUNDLE_RESOURCES ${KV30_FIRMWARE_RESOURCE})

# Build-time embedding of packaged files. Placeholder definitions until the generator lands:
# the targets exist so that configuration succeeds for everyone.
function(fw_add_asset_table target)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE fw_assets)
endfunction()

function(fw_add_embedded_blob target)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE fw_assets)
endfunction()

# Runs after CPack has made the packages: CPack writes the self-extracting installer with every
# permission bit set, world-writable included; release artifacts get 0755 like any program.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.sh$")
    file(CHMOD "${package}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

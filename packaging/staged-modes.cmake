# Run by CPack on the staged package tree, before it is packed: the spool directory is shipped
# with the mode Debian gives a packaged folder (0755, root's); the postinst hands it to the
# user kest and narrows it to 0750 (print output and received jobs are not for every user to
# read). Before the postinst has run the folder is empty.
file(GLOB_RECURSE _kest_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS _kest_staged)
  if(IS_DIRECTORY "${path}" AND path MATCHES "/var/spool/kest$")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Moc output inside the unity batches. AUTOMOC compiles a target's moc files as one extra file of their own,
# which parses the target's headers and Qt's a second time; included from a file of the batch instead, they
# reuse what the batch has parsed already. Applied from the top level after every folder has defined its
# targets, to every target with AUTOMOC but qp_platform (Xlib's headers there define Bool and Status, names
# moc's output uses); without unity builds nothing changes.
function(qp_moc_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(automoc ${t} AUTOMOC)
    get_target_property(type ${t} TYPE)
    if(automoc AND NOT t STREQUAL "qp_platform" AND NOT type STREQUAL "UTILITY"
       AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qp_moc_targets("${sub}" sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qp_moc_into_unity)
  if(NOT QP_UNITY)
    return()
  endif()
  qp_moc_targets("${PROJECT_SOURCE_DIR}" targets)
  foreach(t IN LISTS targets)
    get_target_property(bin ${t} BINARY_DIR)
    # Where AUTOMOC writes the file that includes every moc output of the target (single-config generators).
    set(mocs "${bin}/${t}_autogen/mocs_compilation.cpp")
    set(wrapper "${bin}/${t}_mocs_in_unity.cpp")
    file(CONFIGURE OUTPUT "${wrapper}" CONTENT "#include \"${mocs}\"\n")
    # Not compiled on its own: the wrapper, a file of the batch, includes it.
    set_source_files_properties("${mocs}" TARGET_DIRECTORY ${t} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${t} PRIVATE "${wrapper}")
  endforeach()
endfunction()

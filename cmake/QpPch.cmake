# Precompiled headers for the targets that spend most of their build time parsing the generated API schema
# (several megabytes, included by most of their files). Applied from the top level after every folder has
# defined its targets, so folders stay plain. QP_PCH=OFF turns it off (e.g. to check that every file includes
# what it uses).
# With unity builds the schema is parsed once per batch, and building the ~200 MB precompiled header costs
# more than it saves, so it is off by default then.
if(QP_UNITY)
  set(qp_pch_default OFF)
else()
  set(qp_pch_default ON)
endif()
option(QP_PCH "Use precompiled headers for the schema-heavy targets" ${qp_pch_default})

function(qp_pch_apply)
  if(NOT QP_PCH)
    return()
  endif()
  set(schema_header "${PROJECT_BINARY_DIR}/app/schema/GenericMessage.pb.h")
  foreach(t qp_kelvo kelvo_tests qp_fakepbx fakepbx_tests)
    if(TARGET ${t})
      target_precompile_headers(${t} PRIVATE ${schema_header} <QByteArray> <QDateTime> <QObject> <QString>
                                <QStringList> <QVariant> <memory> <string> <vector>)
    endif()
  endforeach()
endfunction()

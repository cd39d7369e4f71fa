# Turns the two schema documents into C++ constants (run as a build step with cmake -P).
# Inputs: NOTATION, PROFILES, TOPIC_TYPES (schema sources), OUTPUT (generated .cpp).
# The type notation is inserted into both documents, so each compiled schema stands alone.
file(READ "${NOTATION}" notation)

function(vt_schema_text file out)
  file(READ "${file}" text)
  string(REPLACE "@TYPE_NOTATION@" "${notation}" text "${text}")
  if(text MATCHES "\\)vt_xsd\"")
    message(FATAL_ERROR "${file} contains the raw string delimiter")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

vt_schema_text("${PROFILES}" profiles)
vt_schema_text("${TOPIC_TYPES}" topic_types)

file(WRITE "${OUTPUT}.tmp"
"// Generated from src/config/schemas by EmbedSchemas.cmake; edit the .xsd sources instead.
#include \"config/SchemaTexts.h\"

const std::string_view kProfilesSchemaText = R\"vt_xsd(${profiles})vt_xsd\";
const std::string_view kTopicTypesSchemaText = R\"vt_xsd(${topic_types})vt_xsd\";
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
